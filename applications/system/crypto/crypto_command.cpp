/*
 * Implements the "crypto" console command, which manages the keys held in the network processor's
 * flash. crypto_command takes the first word, looks it up in a table and hands the remaining
 * arguments to the matching handler, together with one scratch string that holds the word being
 * parsed. Handlers consume the arguments from left to right, call the key storage and crypto HAL,
 * and report the outcome in text with a "RET: 0" or "RET: 1" line. A key object obtained from the
 * HAL belongs to the handler, which frees it after storing or printing it.
 */
#include "applications/system/crypto/crypto_command.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/cli.h"
#include "cli/cli_args.h"
#include "sl_si91x_driver.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "toolbox/strint.h"
#include "vesk/core/vesk_record.h"

#define CRYPTO_COMMAND_WIFI_RECORD_NAME "wifi"
// The dump covers 20480 bytes in blocks of 1024, which makes 20 reads of 32 printed lines each.
// Keep the total a multiple of the block size, because the loop reads whole blocks and would
// otherwise run past the end.
#define CRYPTO_COMMAND_DUMP_SIZE 20480u
#define CRYPTO_COMMAND_DUMP_BLOCK_SIZE 1024u
#define CRYPTO_COMMAND_BYTES_PER_LINE 32u

// Replaces a subcommand's own usage text when the partition word is present but wrong, so the user
// sees the accepted numbers. The numbers must agree with the order of partition_names.
#define CRYPTO_COMMAND_PARTITION_USAGE "<partition> 0-partition_main, 1-partition_user\r\n"

// Indexed directly by the partition number. The parser limits that number to the enumeration's
// range before it is used here.
static const char* const partition_names[VeskHalCryptoPartitionMax] = {
    "partition_main",
    "partition_user",
};

// Indexed by the numeric key type, so the order must follow VeskHalCryptoKeyType. A type added to
// the enumeration without a name here would leave a null pointer at the end of the table, and that
// pointer would reach a %s format.
static const char* const key_type_names[VeskHalCryptoKeyTypeMax] = {
    "VeskHalCryptoKeyTypeAes128",
    "VeskHalCryptoKeyTypeAes192",
    "VeskHalCryptoKeyTypeAes256",
    "VeskHalCryptoKeyTypeHmacSha1",
    "VeskHalCryptoKeyTypeHmacSha256",
    "VeskHalCryptoKeyTypeHmacSha384",
    "VeskHalCryptoKeyTypeHmacSha512",
    "VeskHalCryptoKeyTypeEcdsaPriv224",
    "VeskHalCryptoKeyTypeEcdsaPriv256",
    "VeskHalCryptoKeyTypeEcdsaPub224",
    "VeskHalCryptoKeyTypeEcdsaPub256",
    "VeskHalCryptoKeyTypeCsrDerEcdsa256",
    "VeskHalCryptoKeyTypeCrtDerEcdsa256",
    "VeskHalCryptoKeyTypeMatterAttestation",
    "VeskHalCryptoKeyTypeMatterSetup",
    "VeskHalCryptoKeyTypeMatterDeviceInfo",
};

// The bound check matters because the type can come from a record header read out of flash, not
// only from a parsed argument that has already been limited.
const char* crypto_command_show_type(uint32_t type) {
    return type < VeskHalCryptoKeyTypeMax ? key_type_names[type] : "Unknown type";
}

// One output line: the text, then CR LF. (A macro: the C library's vprintf may be an inline
// wrapper around its own stream functions, which the firmware does not have.)
#define crypto_command_print_line(format, ...) printf(format "\r\n" __VA_OPT__(, ) __VA_ARGS__)

// Prints the final result line in a fixed form, 0 for success and 1 for failure, apart from the
// descriptive text before it.
static void crypto_command_ret(bool ok) {
    crypto_command_print_line("%s", ok ? "RET: 0" : "RET: 1");
}

// Gives the text after an "ERROR: " prefix and ends the line. Statuses without a case of their
// own, such as VeskHalCryptoStatusInvalidParameter and VeskHalCryptoStatusUnavailable, come out as
// "Unknown error", so callers that need to tell those apart test them first.
static void print_status(VeskHalCryptoStatus status) {
    switch(status) {
    case VeskHalCryptoStatusOk: crypto_command_print_line("Success"); break;
    case VeskHalCryptoStatusFail: crypto_command_print_line("Fail"); break;
    case VeskHalCryptoStatusFailWrite: crypto_command_print_line("Write error"); break;
    case VeskHalCryptoStatusStorageFull: crypto_command_print_line("Storage full"); break;
    case VeskHalCryptoStatusDuplicate: crypto_command_print_line("Duplicate key"); break;
    case VeskHalCryptoStatusNotFound: crypto_command_print_line("Key not found"); break;
    case VeskHalCryptoStatusErrorCrc: crypto_command_print_line("CRC error"); break;
    case VeskHalCryptoStatusErrorAccess: crypto_command_print_line("Access denied"); break;
    default: crypto_command_print_line("Unknown error"); break;
    }
}

// The slot a result line names: what was requested, until an operation has placed a record.
static VeskHalCryptoKeySlot crypto_command_requested_slot(VeskHalCryptoPartition partition, uint32_t type, uint32_t id) {
    // Fields not set below stay zero, so a slot that storage never filled prints no stray values.
    VeskHalCryptoKeySlot slot = {};
    slot.address.partition = partition;
    slot.header.type = type;
    slot.header.id = id;
    return slot;
}

// Prints the outcome of one storage operation together with its result line, and returns whether
// it succeeded, so callers need not print RET themselves. The id is in hexadecimal: partition 1,
// type 2 and id 10 with operation "read" give "Key 1:2:A read SUCCESS" followed by "RET: 0". The
// slot must be filled even when the operation failed, which is why callers start from
// crypto_command_requested_slot.
static bool show_status(VeskHalCryptoStatus status, const VeskHalCryptoKeySlot* slot, const char* operation) {
    const int partition = (int)slot->address.partition;
    const int type = (int)slot->header.type;
    const unsigned long id = (unsigned long)slot->header.id;
    if(status == VeskHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", partition, type, id, operation);
        return true;
    }
    printf("Key %d:%d:%lX %s ERROR: ", partition, type, id, operation);
    print_status(status);
    crypto_command_ret(false);
    return false;
}

// Ends a subcommand whose arguments were refused. A null offending word means there is no word to
// quote, as when an argument is missing rather than malformed.
static void crypto_command_usage_failure(const char* cmd, const char* usage, const VeskString* offending) {
    cli_print_usage(cmd, usage, offending ? vesk_string_get_cstr(offending) : NULL);
    crypto_command_ret(false);
}

// ---------------------------------------------------------------------------------------------
// Arguments

typedef enum {
    CryptoCommandArgOk,
    CryptoCommandArgMissing,  // no word left
    CryptoCommandArgBad,      // the word is not a number of the base, or out of range
} CryptoCommandArg;

// The next word as a whole number of `base` up to `max`; the word stays in `word` for the usage.
static CryptoCommandArg crypto_command_read_number(VeskString* args, VeskString* word, uint8_t base, uint32_t max,
                                                   uint32_t* value) {
    // Reading a word also removes it from args, so successive calls walk along the command line
    // and the order of calls is the order of the arguments.
    if(!args_read_string_and_trim(args, word)) return CryptoCommandArgMissing;
    const char* text = vesk_string_get_cstr(word);
    char* end = NULL;
    uint32_t parsed = 0;
    // The whole word must be a number: "12x" parses as 12 but stops at the x, so the end check
    // refuses it. The limit is inclusive; with a maximum of 1, "1" passes and "2" is bad. The
    // output is left untouched on failure, so a caller's initial value survives.
    if(strint_to_uint32(text, &end, &parsed, base) != StrintParseNoError || *end != '\0' || parsed > max) {
        return CryptoCommandArgBad;
    }
    *value = parsed;
    return CryptoCommandArgOk;
}

// The common first arguments of most subcommands.
typedef struct {
    VeskHalCryptoPartition partition;
    uint32_t type;
    uint32_t id;
} CryptoCommandTarget;

typedef struct {
    // Full command name including "crypto", as it is to appear in the usage output.
    const char* cmd;
    const char* usage;            // for bad or missing arguments
    const char* usage_no_args;    // when no argument at all is given (null: `usage`)
} CryptoCommandUsage;

// Reads "partition [type] [id]" and reports a failure with the subcommand's usage.
static bool crypto_command_read_target(VeskString* args, VeskString* word, const CryptoCommandUsage* usage,
                                       bool with_type, CryptoCommandTarget* target) {
    // Taken before the first read, because reading consumes args and an empty string afterwards
    // would no longer tell "nothing was given" from "one word was given".
    const bool no_args = vesk_string_empty(args);
    uint32_t value = 0;
    CryptoCommandArg result = crypto_command_read_number(args, word, 10, VeskHalCryptoPartitionMax - 1, &value);
    if(result != CryptoCommandArgOk) {
        // A missing partition shows how the whole subcommand is used, while a wrong one shows the
        // list of partitions and quotes the word.
        if(result == CryptoCommandArgMissing) {
            crypto_command_usage_failure(usage->cmd, no_args && usage->usage_no_args ? usage->usage_no_args : usage->usage,
                                         NULL);
        } else {
            crypto_command_usage_failure(usage->cmd, CRYPTO_COMMAND_PARTITION_USAGE, word);
        }
        return false;
    }
    target->partition = (VeskHalCryptoPartition)value;
    // Gives the field a defined value for subcommands that take no type and choose the key types
    // themselves.
    target->type = 0;
    // A type beyond the table is not a key type (and would stop key storage's checks).
    if(with_type) {
        result = crypto_command_read_number(args, word, 10, VeskHalCryptoKeyTypeMax - 1, &target->type);
        if(result != CryptoCommandArgOk) {
            crypto_command_usage_failure(usage->cmd, usage->usage, result == CryptoCommandArgBad ? word : NULL);
            return false;
        }
    }
    // The id is always hexadecimal, unlike the decimal partition and type: "10" means 16. The full
    // 32-bit range is accepted.
    result = crypto_command_read_number(args, word, 16, UINT32_MAX, &target->id);
    if(result != CryptoCommandArgOk) {
        crypto_command_usage_failure(usage->cmd, usage->usage, result == CryptoCommandArgBad ? word : NULL);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Subcommands

static void crypto_command_print_bytes(const uint8_t* data, size_t size, uint32_t first_offset) {
    // Each line starts with its offset, counted from first_offset so that successive blocks of a
    // dump number on without a break. The last line may be short: 40 bytes from offset 0 give one
    // line of 32 bytes at 00000000 and one of 8 bytes at 00000020.
    for(size_t line = 0; line < size; line += CRYPTO_COMMAND_BYTES_PER_LINE) {
        printf("%08lx: ", (unsigned long)(first_offset + line));
        size_t count = size - line < CRYPTO_COMMAND_BYTES_PER_LINE ? size - line : CRYPTO_COMMAND_BYTES_PER_LINE;
        for(size_t i = 0; i < count; i++) printf("%02x ", data[line + i]);
        printf("\r\n");
    }
}

// Without an argument this only reports the current access mode; with one it sets the mode first.
// Setting and reporting share the final lines.
static void crypto_command_protect(VeskString* args, VeskString* word) {
    static const CryptoCommandUsage usage = {"crypto protect", "<readonly: 0 or 1>\r\n", NULL};
    if(!vesk_string_empty(args)) {
        uint32_t readonly = 0;
        if(crypto_command_read_number(args, word, 10, 1, &readonly) != CryptoCommandArgOk) {
            crypto_command_usage_failure(usage.cmd, usage.usage, word);
            return;
        }
        VeskHalCryptoStatus status = vesk_hal_crypto_storage_set_access_mode(
            readonly ? VeskHalCryptoStorageAccessModeReadOnly : VeskHalCryptoStorageAccessModeReadWrite);
        if(status != VeskHalCryptoStatusOk) {
            printf("Cannot set write protect flag: ");
            print_status(status);
            crypto_command_ret(false);
            return;
        }
    }
    // The mode is read back from storage instead of being echoed from the argument, so the line
    // shows what is in force.
    const bool read_only = vesk_hal_crypto_storage_get_access_mode() == VeskHalCryptoStorageAccessModeReadOnly;
    crypto_command_print_line("Storage access mode is: %s", read_only ? "read-only" : "read-write");
    crypto_command_ret(true);
}

// Erases one whole partition. There is no default partition: a missing or wrong word ends with the
// usage text before storage is touched.
static void crypto_command_wipe(VeskString* args, VeskString* word) {
    uint32_t partition = 0;
    CryptoCommandArg result = crypto_command_read_number(args, word, 10, VeskHalCryptoPartitionMax - 1, &partition);
    if(result != CryptoCommandArgOk) {
        crypto_command_usage_failure("crypto wipe", CRYPTO_COMMAND_PARTITION_USAGE,
                                     result == CryptoCommandArgBad ? word : NULL);
        return;
    }
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_wipe((VeskHalCryptoPartition)partition);
    if(status == VeskHalCryptoStatusOk) {
        printf("Wipe NWP flash %s\r\n", partition_names[partition]);
        crypto_command_ret(true);
        return;
    }
    printf("Error: Failed to wipe NWP flash %s: ", partition_names[partition]);
    print_status(status);
    crypto_command_ret(false);
}

// Prints raw flash contents block by block, without interpreting records. The first failed read
// stops the loop, and the blocks printed up to then remain on the console with a failing result
// line after them.
static void crypto_command_dump(VeskString* args, VeskString* word) {
    (void)args;
    (void)word;
    uint8_t* block = (uint8_t*)malloc(CRYPTO_COMMAND_DUMP_BLOCK_SIZE);
    bool ok = true;
    for(uint32_t address = 0; address < CRYPTO_COMMAND_DUMP_SIZE; address += CRYPTO_COMMAND_DUMP_BLOCK_SIZE) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", (unsigned long)address);
        sl_status_t status = sl_si91x_command_to_read_common_flash(address, CRYPTO_COMMAND_DUMP_BLOCK_SIZE, block);
        if(status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", (unsigned long)status);
            ok = false;
            break;
        }
        crypto_command_print_bytes(block, CRYPTO_COMMAND_DUMP_BLOCK_SIZE, address);
    }
    // The buffer held raw storage contents, so it is cleared before it returns to the heap. A
    // failed read leaves the loop with a break and passes through here too.
    vesk_hal_crypto_zero(block, CRYPTO_COMMAND_DUMP_BLOCK_SIZE);
    free(block);
    crypto_command_ret(ok);
}

// Plain key material is not shown: a secret in the clear stays inside the device.
static bool crypto_command_is_plain_secret(const VeskHalCryptoKeySlotHeader* header) {
    // A wrapped key's data is encrypted key material, so it does not count as a plain secret
    // whatever its type. The flag is therefore tested before the type.
    if(header->flags & VeskHalCryptoKeyFlagWrap) return false;
    switch(header->type) {
    case VeskHalCryptoKeyTypeAes128:
    case VeskHalCryptoKeyTypeAes192:
    case VeskHalCryptoKeyTypeAes256:
    case VeskHalCryptoKeyTypeHmacSha1:
    case VeskHalCryptoKeyTypeHmacSha256:
    case VeskHalCryptoKeyTypeHmacSha384:
    case VeskHalCryptoKeyTypeHmacSha512:
    case VeskHalCryptoKeyTypeEcdsaPriv224:
    case VeskHalCryptoKeyTypeEcdsaPriv256:
        return true;
    case VeskHalCryptoKeyTypeMatterAttestation:
        return header->id == 0;  // the attestation private key; ids 1 and 2 are certificates
    default:
        return false;
    }
}

// Prints the stored header field by field, then the key bytes unless the record holds a plain
// secret. The result line comes last in both the success and the failure case.
static void crypto_command_read(VeskString* args, VeskString* word) {
    static const CryptoCommandUsage usage = {"crypto read",
                                             "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n", NULL};
    CryptoCommandTarget target;
    if(!crypto_command_read_target(args, word, &usage, true, &target)) return;
    // Holds the requested partition, type and id, so that the result line can name the key even
    // when the lookup finds nothing.
    VeskHalCryptoKeySlot slot = crypto_command_requested_slot(target.partition, target.type, target.id);
    VeskHalCryptoKey* key = NULL;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_read_ex(&key, &slot, target.partition,
                                                                 (VeskHalCryptoKeyType)target.type, target.id);
    if(status == VeskHalCryptoStatusOk) {
        const VeskHalCryptoKeySlotHeader* header = &slot.header;
        printf("partition: %d\r\n", (int)slot.address.partition);
        printf("magic_number: 0x%08lx\r\n", (unsigned long)header->magic_number);
        printf("key_reserved: 0x%04X\r\n", (unsigned)header->reserved);
        printf("key_size: %d\r\n", (int)header->size);
        printf("key_type: %ld\r\n", (long)header->type);
        printf("key_type_name: %s\r\n", crypto_command_show_type(header->type));
        printf("key_flags: 0x%08lX\r\n", (unsigned long)header->flags);
        printf("key_id: 0x%08lX\r\n", (unsigned long)header->id);
        printf("key_reserved1: 0x%08lX\r\n", (unsigned long)header->reserved1);
        printf("key_crc32: 0x%08lX\r\n", (unsigned long)header->crc32);
        // Decided from the header that was read, because the wrap flag is known only from the
        // stored record.
        if(crypto_command_is_plain_secret(header)) {
            printf("key_data: not shown (a plain secret key)\r\n");
        } else {
            printf("key_data:\r\n");
            crypto_command_print_bytes(key->data, key->length, 0);
        }
        printf("\r\n");
        vesk_hal_crypto_key_free(key);
    }
    show_status(status, &slot, "read");
}

// Writes a key and prints the result line. The type in the line comes from the key object rather
// than from the command, so a derived public key or a CSR is reported under its own type. The key
// still belongs to the caller, which frees it whether or not the write worked.
static bool crypto_command_store(const VeskHalCryptoKey* key, VeskHalCryptoPartition partition, uint32_t id,
                                 const char* operation) {
    VeskHalCryptoKeySlot slot = crypto_command_requested_slot(partition, key->type, id);
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_write_ex(key, partition, id, &slot);
    return show_status(status, &slot, operation);
}

static const CryptoCommandUsage crypto_command_write_usage = {
    "crypto write", "<partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in byte>\r\n", NULL};

// Steps after the target; false for every failure, which the caller ends with the usage.
static bool crypto_command_write_key(VeskString* args, VeskString* word, const CryptoCommandTarget* target) {
    uint32_t wrap = 0;
    uint32_t size = 0;
    // The wrap word is read as hexadecimal and any nonzero value asks for wrapping. The size is
    // decimal.
    if(crypto_command_read_number(args, word, 16, UINT32_MAX, &wrap) != CryptoCommandArgOk ||
       crypto_command_read_number(args, word, 10, UINT16_MAX, &size) != CryptoCommandArgOk) {
        return false;
    }
    // A size of 0 is refused along with one above the limit, before memory of that size is
    // requested.
    if(size < 1 || size > CRYPTO_COMMAND_WRITE_MAX_SIZE) {
        crypto_command_print_line("Invalid data length");
        return false;
    }
    uint8_t* bytes = (uint8_t*)malloc(size);
    bool parsed = args_read_hex_bytes(args, bytes, size);
    VeskHalCryptoKey* key = NULL;
    // Only a starting value: when parsing fails, the function returns before this status is looked
    // at.
    VeskHalCryptoStatus status = VeskHalCryptoStatusInvalidParameter;
    if(parsed) status = vesk_hal_crypto_key_init_raw(&key, (VeskHalCryptoKeyType)target->type, bytes, size);
    // The bytes are cleared and freed before either failure is checked, so no return below can
    // leave typed key material on the heap. Moving a check above these two lines would break that.
    vesk_hal_crypto_zero(bytes, size);
    free(bytes);
    if(!parsed) return false;
    if(status != VeskHalCryptoStatusOk) {
        crypto_command_print_line("Invalid data length for selected key type");
        return false;
    }
    if(wrap) {
        crypto_command_print_line("Wrapping the key");
        VeskHalCryptoKey* wrapped = NULL;
        status = vesk_hal_crypto_wrap_key(key, &wrapped);
        // Wrapping yields a second key object, and the plain one is finished with whether or not
        // it worked. Freeing it before the status is checked means the failure returns have
        // nothing left to release.
        vesk_hal_crypto_key_free(key);
        if(status == VeskHalCryptoStatusUnavailable) {
            crypto_command_print_line("Key wrapping is unavailable on this device");
            return false;
        }
        if(status != VeskHalCryptoStatusOk) {
            printf("Wrapping failed: %d\r\n", (int)status);
            return false;
        }
        // From here on one pointer stands for the key to store, wrapped or not, so the write and
        // the free below serve both cases.
        key = wrapped;
    }
    bool stored = crypto_command_store(key, target->partition, target->id, "write");
    vesk_hal_crypto_key_free(key);
    return stored;
}

static void crypto_command_write(VeskString* args, VeskString* word) {
    const CryptoCommandUsage* usage = &crypto_command_write_usage;
    CryptoCommandTarget target;
    if(!crypto_command_read_target(args, word, usage, true, &target)) return;
    if(!crypto_command_write_key(args, word, &target)) crypto_command_usage_failure(usage->cmd, usage->usage, NULL);
}

// Selects the types that have a public half to derive and store beside the private key.
static bool crypto_command_is_ecdsa_private(uint32_t type) {
    return type == VeskHalCryptoKeyTypeEcdsaPriv224 || type == VeskHalCryptoKeyTypeEcdsaPriv256;
}

// Generates a random key and stores it, with the public key first when the type is an ECDSA
// private key. Both records use the same partition and id and differ in their type, which is part
// of the lookup in "crypto read". Wrapping applies only to the generated key, after the public key
// has been derived from it.
static void crypto_command_gen(VeskString* args, VeskString* word) {
    static const CryptoCommandUsage usage = {
        "crypto gen", "<partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash.\r\n",
        "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n"};
    CryptoCommandTarget target;
    if(!crypto_command_read_target(args, word, &usage, true, &target)) return;
    uint32_t wrap = 0;
    // As in "crypto write", the word is hexadecimal and any nonzero value asks for wrapping.
    CryptoCommandArg result = crypto_command_read_number(args, word, 16, UINT32_MAX, &wrap);
    if(result != CryptoCommandArgOk) {
        crypto_command_usage_failure(usage.cmd, usage.usage, result == CryptoCommandArgBad ? word : NULL);
        return;
    }
    VeskHalCryptoKey* key = NULL;
    VeskHalCryptoStatus status = vesk_hal_crypto_gen_random_key(&key, (VeskHalCryptoKeyType)target.type);
    if(status != VeskHalCryptoStatusOk) {
        // The key type is the only value taken from the user in this call, so an invalid parameter
        // is reported as an unsupported type. Other failures show the numeric status.
        if(status == VeskHalCryptoStatusInvalidParameter) {
            printf("Error: Unsupported key type: %ld\r\n", (long)target.type);
        } else {
            printf("Error: Failed to generate random buffer:: %d\r\n", (int)status);
        }
        crypto_command_ret(false);
        return;
    }
    if(crypto_command_is_ecdsa_private(target.type)) {
        VeskHalCryptoKey* public_key = NULL;
        if(vesk_hal_crypto_gen_asymmetric_pub_key(key, &public_key) != VeskHalCryptoStatusOk) {
            crypto_command_print_line("Error: Failed to generate public key");
        } else {
            // Uses the public key's own type, so the result line does not show the private type
            // the user typed.
            VeskHalCryptoKeySlot slot = crypto_command_requested_slot(target.partition, public_key->type, target.id);
            status = vesk_hal_crypto_storage_write_ex(public_key, target.partition, target.id, &slot);
            vesk_hal_crypto_key_free(public_key);
            if(status != VeskHalCryptoStatusOk) {
                // The failure's result line is the command's outcome: no private key without it.
                crypto_command_print_line("Error: Failed to write public key");
                show_status(status, &slot, "write");
                vesk_hal_crypto_key_free(key);
                return;
            }
            crypto_command_print_line("Generated public key successfully");
        }
    }
    if(wrap) {
        VeskHalCryptoKey* wrapped = NULL;
        status = vesk_hal_crypto_wrap_key(key, &wrapped);
        // The public key is already derived by now, so the plain key is no longer needed and is
        // released before the wrap result is examined.
        vesk_hal_crypto_key_free(key);
        if(status != VeskHalCryptoStatusOk) {
            crypto_command_print_line("%s", status == VeskHalCryptoStatusUnavailable ? "Error: Key wrapping is unsupported"
                                                                                      : "Error: Key wrapping failed");
            crypto_command_ret(false);
            return;
        }
        key = wrapped;
    }
    // Built only now, after wrapping may have replaced the key object, so that the type belongs to
    // the key being written.
    VeskHalCryptoKeySlot slot = crypto_command_requested_slot(target.partition, key->type, target.id);
    status = vesk_hal_crypto_storage_write_ex(key, target.partition, target.id, &slot);
    vesk_hal_crypto_key_free(key);
    crypto_command_print_line("%s", status == VeskHalCryptoStatusOk ? "Generated private key successfully"
                                                                    : "Error: Failed to write private key");
    show_status(status, &slot, "write");
}

// Creates a new P-256 key pair and a certificate signing request for it; it does not use a key
// already in storage. Three records go under one id, in the order public key, CSR, private key. A
// failed step before the last ends the command, so the private key is written only after the other
// two are in place. The plain key has to stay alive until the CSR is made, which is why wrapping
// comes late.
static void crypto_command_gen_csr(VeskString* args, VeskString* word) {
    static const CryptoCommandUsage usage = {
        "crypto gen_csr", "<partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash.\r\n",
        NULL};
    CryptoCommandTarget target;
    // No type is read here, so the arguments are partition, id, the reserved word and the subject.
    if(!crypto_command_read_target(args, word, &usage, false, &target)) return;
    uint32_t reserved = 0;
    // The word must be present and valid hexadecimal to keep the arguments in position: whatever
    // follows it is the subject.
    CryptoCommandArg result = crypto_command_read_number(args, word, 16, UINT32_MAX, &reserved);
    if(result != CryptoCommandArgOk) {
        crypto_command_usage_failure(usage.cmd, usage.usage, result == CryptoCommandArgBad ? word : NULL);
        return;
    }
    // The subject is all the text left in args, so it may contain spaces. The pointer refers to
    // the string's own storage, which is why args must not be read or changed until the CSR has
    // been generated.
    const char* subject = vesk_string_get_cstr(args);
    if(vesk_string_empty(args)) {
        crypto_command_print_line("Warning: Subject name is required for CSR generation");
        subject = CRYPTO_COMMAND_DEFAULT_SUBJECT;
        printf("Using default subject name: %s\r\n", subject);
    }
    VeskHalCryptoKey* key = NULL;
    // The type is fixed because the CSR generator used below works on 256-bit ECDSA keys.
    VeskHalCryptoStatus status = vesk_hal_crypto_gen_random_key(&key, VeskHalCryptoKeyTypeEcdsaPriv256);
    if(status != VeskHalCryptoStatusOk) {
        printf("Error: Failed to generate random key: %d\r\n", (int)status);
        crypto_command_ret(false);
        return;
    }
    VeskHalCryptoKey* public_key = NULL;
    if(vesk_hal_crypto_gen_asymmetric_pub_key(key, &public_key) != VeskHalCryptoStatusOk) {
        crypto_command_print_line("Error: Failed to generate public key");
        crypto_command_ret(false);
        vesk_hal_crypto_key_free(key);
        return;
    }
    // This prints the result line itself, so the failure branch adds only a message and releases
    // the private key.
    bool stored = crypto_command_store(public_key, target.partition, target.id, "write pub key");
    vesk_hal_crypto_key_free(public_key);
    if(!stored) {
        crypto_command_print_line("Error: Failed to save public key");
        vesk_hal_crypto_key_free(key);
        return;
    }
    crypto_command_print_line("Generated public key successfully");
    VeskHalCryptoKey* csr = NULL;
    // The request is made from the key as generated, before the wrapping step can replace it with
    // an encrypted form.
    if(vesk_hal_crypto_gen_csr_der_ecdsa256(key, &csr, subject) != VeskHalCryptoStatusOk) {
        crypto_command_print_line("Error: Failed to generate CSR");
        crypto_command_ret(false);
        vesk_hal_crypto_key_free(key);
        return;
    }
    stored = crypto_command_store(csr, target.partition, target.id, "write CSR");
    vesk_hal_crypto_key_free(csr);
    if(!stored) {
        vesk_hal_crypto_key_free(key);
        return;
    }
    crypto_command_print_line("Generated CSR successfully");
    VeskHalCryptoKey* wrapped = NULL;
    status = vesk_hal_crypto_wrap_key(key, &wrapped);
    if(status == VeskHalCryptoStatusOk) {
        // On success the wrapped key takes the place of the plain one, which is freed first, so
        // the final free releases whichever object the pointer holds.
        vesk_hal_crypto_key_free(key);
        key = wrapped;
    } else if(status == VeskHalCryptoStatusUnavailable) {
        crypto_command_print_line("Key wrapping is unsupported");
    } else {
        printf("Error wrapping key: %d\r\n", (int)status);
    }
    VeskHalCryptoKeySlot slot = crypto_command_requested_slot(target.partition, key->type, target.id);
    status = vesk_hal_crypto_storage_write_ex(key, target.partition, target.id, &slot);
    vesk_hal_crypto_key_free(key);
    if(status == VeskHalCryptoStatusOk) crypto_command_print_line("Generated private key successfully");
    show_status(status, &slot, "write private key");
}

// Walks one partition and prints a line for each record. Only the header fields are shown, never
// key data.
static void crypto_command_list(VeskString* args, VeskString* word) {
    uint32_t partition = 0;
    CryptoCommandArg result = crypto_command_read_number(args, word, 10, VeskHalCryptoPartitionMax - 1, &partition);
    if(result != CryptoCommandArgOk) {
        if(result == CryptoCommandArgMissing) {
            crypto_command_usage_failure("crypto list", "<partition> List keys from NWP flash.\r\n", NULL);
        } else {
            crypto_command_usage_failure("crypto list", CRYPTO_COMMAND_PARTITION_USAGE, word);
        }
        return;
    }
    crypto_command_print_line("\t<part>\t<type>\t<id>");
    VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init((VeskHalCryptoPartition)partition);
    for(;;) {
        VeskHalCryptoKey* key = NULL;
        VeskHalCryptoKeySlot slot;
        // A successful step hands over an allocated key as well as the slot, so each pass frees
        // the key after printing, though only the slot is used.
        VeskHalCryptoStatus status = vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        // These two statuses mark the end of the walk rather than a fault, so the command
        // succeeds. An empty partition therefore prints just the heading and "RET: 0".
        if(status == VeskHalCryptoStatusNotFound || status == VeskHalCryptoStatusStorageFull) {
            crypto_command_ret(true);
            return;
        }
        if(status != VeskHalCryptoStatusOk) {
            // No record can be named at this point, so the line carries type 0 and id 0: a
            // checksum failure in partition 1 reads "Key 1:0:0 read ERROR: CRC error". Keys listed
            // before it stay on the console.
            VeskHalCryptoKeySlot requested = crypto_command_requested_slot((VeskHalCryptoPartition)partition, 0, 0);
            show_status(status, &requested, "read");
            return;
        }
        printf("key:\t%d\t%d\t0x%08lX\r\n", (int)partition, (int)slot.header.type, (unsigned long)slot.header.id);
        vesk_hal_crypto_key_free(key);
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

typedef void (*CryptoCommandHandler)(VeskString* args, VeskString* word);

// Pairs the word typed after "crypto" with its handler. The handler receives the arguments with
// that word already removed.
typedef struct {
    const char* name;
    CryptoCommandHandler handler;
} CryptoCommandSubcommand;

// The lookup runs through this table, while the help text is a separate list; a new subcommand
// needs an entry in both.
static const CryptoCommandSubcommand crypto_command_subcommands[] = {
    {"dump", crypto_command_dump},
    {"wipe", crypto_command_wipe},
    {"write", crypto_command_write},
    {"read", crypto_command_read},
    {"gen", crypto_command_gen},
    {"gen_csr", crypto_command_gen_csr},
    {"list", crypto_command_list},
    {"protect", crypto_command_protect},
};

static void crypto_command_print_usage(void) {
    static const char* const lines[] = {
        "Usage:",
        "crypto <cmd> <args>",
        "Cmd list:",
        "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.",
        "\tcrypto wipe <partition> Clear crypto storage.",
        "\tcrypto dump Dump crypto storage.",
        "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.",
        "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash",
        "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash",
        "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash",
        "\tcrypto list <partition> List keys from NWP flash",
        "\t\t<partition> 0-partition_main, 1-partition_user.",
    };
    // The lines are passed as data to a %s format, so a percent sign in the help text would be
    // printed as it is.
    for(size_t i = 0; i < sizeof(lines) / sizeof(lines[0]); i++) crypto_command_print_line("%s", lines[i]);
}

// Entry point called by the console. The record is held open and the scratch string kept for the
// whole subcommand; handlers must return normally so that both are released at the end.
void crypto_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    // The storage is the network processor's, which is up once the Wi-Fi service is.
    vesk_record_open(CRYPTO_COMMAND_WIFI_RECORD_NAME);
    VeskString* word = vesk_string_alloc();
    const CryptoCommandSubcommand* subcommand = NULL;
    // With no argument at all the lookup is skipped, and the empty command ends in the help text
    // just as an unknown word does.
    if(args_read_string_and_trim(args, word)) {
        for(size_t i = 0; i < sizeof(crypto_command_subcommands) / sizeof(crypto_command_subcommands[0]); i++) {
            // The whole word has to match, so "gen" and "gen_csr" cannot be confused whatever
            // their order in the table.
            if(vesk_string_equal_str(word, crypto_command_subcommands[i].name)) {
                subcommand = &crypto_command_subcommands[i];
                break;
            }
        }
    }
    if(subcommand) {
        // The handler may overwrite word with its own arguments; the name it held is no longer
        // needed once the entry is found.
        subcommand->handler(args, word);
    } else {
        crypto_command_print_usage();
    }
    vesk_string_free(word);
    vesk_record_close(CRYPTO_COMMAND_WIFI_RECORD_NAME);
}
