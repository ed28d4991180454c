/*
 * Collects facts about firmware, network processor and boot record and emits them as key/value
 * pairs through a caller's callback. vesk_hal_info_get drives it: it queries the network processor
 * into a temporary VeskHalInfoNwp, reads the version record, then decodes boot record fields
 * through a table of bit positions. One PropertyValueContext is reused for all pairs, so they come
 * out strictly in code order. The enclave check is a registered function, and must be set before
 * the description is requested for its result to count.
 */
#include "targets/vesk_hal/vesk_hal_info.h"

#include <stdlib.h>

#include "sl_si91x_mbr.h"
#include "version/version.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "VeskHalInfo"
#define VESK_HAL_INFO_WIFI_RECORD "wifi"
#define VESK_HAL_INFO_NWP_ROUNDS 10u

// vesk_hal_info_get_mbr casts the raw record to this type, so a size mismatch has to fail the
// build.
static_assert(sizeof(VeskHalInfo917Mbr) == SL_SI91X_MBR_SIZE, "the boot record's size");

// Locates a field by byte index, lowest bit and width. A field must lie within one byte, since
// vesk_hal_info_mbr_field reads just one.
typedef struct {
    uint16_t byte;
    uint8_t shift;
    uint8_t width;
} VeskHalInfoMbrBits;

// In field order.
static const VeskHalInfoMbrBits vesk_hal_info_mbr_fields[VeskHalInfoMbrFieldMax] = {
    {337, 6, 1},  // ta_secure_boot_enable
    {337, 7, 1},  // ta_anti_roll_back
    {338, 0, 1},  // ta_digital_signature_validation
    {338, 1, 1},  // m4_anti_roll_back
    {338, 2, 1},  // m4_digital_signature_validation
    {343, 1, 2},  // ta_encrypt_firmware
    {345, 4, 1},  // m4_secure_boot_enable
    {345, 5, 1},  // m4_encrypt_firmware
    {351, 4, 1},  // disable_ta_jtag
    {354, 2, 1},  // disable_m4_jtag
    {354, 4, 1},  // disable_m4_access_frm_tass_sec
    {357, 4, 2},  // m4_fw_encryption_mode
    {404, 0, 8},  // mbr_variant
};

static VeskHalInfoEnclaveCheck vesk_hal_info_enclave_check;

// Replaces the previous check; passing null removes it, and the pair then reads "false" again.
void vesk_hal_info_set_enclave_check(VeskHalInfoEnclaveCheck check) {
    vesk_hal_info_enclave_check = check;
}

// Returns a view of the record, not a copy, so there is nothing to free.
const VeskHalInfo917Mbr* vesk_hal_info_get_mbr(void) {
    return (const VeskHalInfo917Mbr*)sl_si91x_mbr();
}

uint8_t vesk_hal_info_mbr_field(const VeskHalInfo917Mbr* mbr, VeskHalInfoMbrField field) {
    // VeskHalInfoMbrFieldMax is refused because it is the table's length, not an entry.
    vesk_check(mbr != NULL && field < VeskHalInfoMbrFieldMax);
    const VeskHalInfoMbrBits* bits = &vesk_hal_info_mbr_fields[field];
    // Shifts the field down to bit 0 and masks it to its width. For the entry {343, 1, 2}, a byte
    // of 0x04 gives (0x04 >> 1) & 3 = 2. Width 8 gives the mask 255, the whole byte.
    return (uint8_t)((mbr->bytes[bits->byte] >> bits->shift) & ((1u << bits->width) - 1u));
}

void vesk_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    vesk_check(major != NULL && minor != NULL);
    *major = 0;
    *minor = 0;
}

const char* vesk_hal_info_get_encryption_mode(uint8_t mode) {
    switch(mode) {
    case 0: return "none";
    case 1: return "ctr";
    case 2: return "xts";
    default: return "unknown";
    }
}

// The strings start as "unknown", so a fact whose query keeps failing still prints as a valid
// pair. The caller releases the result with vesk_hal_info_nwp_free.
VeskHalInfoNwp* vesk_hal_info_nwp_alloc(void) {
    VeskHalInfoNwp* nwp = (VeskHalInfoNwp*)malloc(sizeof(VeskHalInfoNwp));
    nwp->firmware_version = vesk_string_alloc_set_str("unknown");
    nwp->mac_ble = vesk_string_alloc_set_str("unknown");
    nwp->mac_wifi = vesk_string_alloc_set_str("unknown");
    return nwp;
}

void vesk_hal_info_nwp_free(VeskHalInfoNwp* nwp) {
    vesk_check(nwp != NULL);
    // The strings are owned by the struct and must go first, while their pointers can still be
    // read.
    vesk_string_free(nwp->firmware_version);
    vesk_string_free(nwp->mac_ble);
    vesk_string_free(nwp->mac_wifi);
    free(nwp);
}

void vesk_hal_info_get_nwp(VeskHalInfoNwp* nwp) {
    vesk_check(nwp != NULL);
    // Held across all rounds and closed on the single way out, whether or not the queries
    // succeeded.
    vesk_record_open(VESK_HAL_INFO_WIFI_RECORD);
    bool complete = false;
    for(uint32_t round = 0; round < VESK_HAL_INFO_NWP_ROUNDS && !complete; round++) {
        // The results are stored before being combined, so one failed query does not skip the
        // others in that round. A new round repeats all three, and a failure leaves the text from
        // an earlier success in place.
        bool version = vesk_hal_info_get_nwp_version(nwp->firmware_version);
        bool ble = vesk_hal_info_get_nwp_ble_mac(nwp->mac_ble);
        bool wifi = vesk_hal_info_get_nwp_wifi_mac(nwp->mac_wifi);
        complete = version && ble && wifi;
    }
    // Giving up is only logged; the caller gets no status and finds "unknown" in whatever was
    // never read.
    if(!complete) VESK_LOG_E(TAG, "Failed to get NWP info");
    vesk_record_close(VESK_HAL_INFO_WIFI_RECORD);
}

static const char* vesk_hal_info_flag(bool value) {
    return value ? "true" : "false";
}

void vesk_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    vesk_check(out != NULL);
    VeskHalInfoNwp* nwp = vesk_hal_info_nwp_alloc();
    vesk_hal_info_get_nwp(nwp);
    const Version* version = version_get();
    // Returns before the context's strings are allocated, so only nwp has to be released. The slow
    // queries have already run by then.
    if(version == NULL) {
        vesk_hal_info_nwp_free(nwp);
        return;
    }
    PropertyValueContext ctx = {vesk_string_alloc(), vesk_string_alloc(), out, sep, false, context};
    const VeskHalInfo917Mbr* mbr = vesk_hal_info_get_mbr();
    uint16_t api_major = 0, api_minor = 0;
    vesk_hal_info_get_api_version(&api_major, &api_minor);
    // With '_' the commit hash and the branch name are one part shorter: sl_firmware_commit.
    if(sep == '_') {
        // The number is the count of key parts that follow it, with the value after them. These
        // are variable arguments, so the count must be changed together with the parts.
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "commit", version_get_githash(version));
    } else {
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "hash", version_get_githash(version));
    }
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "dirty",
                       vesk_hal_info_flag(version_get_dirty_flag(version)));
    if(sep == '_') {
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
    } else {
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(version));
    }
    property_value_out(&ctx, NULL, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(&ctx, NULL, 3, "sl", "firmware", "builddate", version_get_builddate(version));
    // The casts to int match "%d", since variable arguments are not converted to the format's
    // type.
    property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", (int)version_get_target(version));
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", (int)api_major);
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", (int)api_minor);
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(version));
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
    property_value_out(&ctx, NULL, 3, "sl", "wifi", "mac", vesk_string_get_cstr(nwp->mac_wifi));
    property_value_out(&ctx, NULL, 3, "sl", "ble", "mac", vesk_string_get_cstr(nwp->mac_ble));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "firmware", vesk_string_get_cstr(nwp->firmware_version));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "antirollback",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldTaAntiRollBack)));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "signature",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldTaDigitalSignatureValidation)));
    // The field is two bits wide, so it can also be 3, which prints as "unknown".
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "encrypt",
                       vesk_hal_info_get_encryption_mode(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldTaEncryptFirmware)));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "secureboot",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldTaSecureBootEnable)));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "antirollback",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldM4AntiRollBack)));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "signature",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldM4DigitalSignatureValidation)));
    // Here the encryption field is a single bit and prints as a flag; the mode has its own field
    // and pair, "encryptionmode".
    property_value_out(&ctx, NULL, 3, "sl", "m4", "encrypt",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldM4EncryptFirmware)));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "secureboot",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldM4SecureBootEnable)));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "encryptionmode",
                       vesk_hal_info_get_encryption_mode(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldM4FwEncryptionMode)));
    // The record stores a disable bit while the pair tells whether access is possible, so the
    // value is inverted: bit 0 prints "true". The two "debug" pairs do the same.
    property_value_out(&ctx, NULL, 3, "sl", "m4", "accessfromtass",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldDisableM4AccessFrmTassSec) == 0));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "debug",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldDisableM4Jtag) == 0));
    // The null test comes first, so without a registered check nothing is called and the result is
    // false.
    bool enclave = vesk_hal_info_enclave_check != NULL && vesk_hal_info_enclave_check();
    property_value_out(&ctx, NULL, 3, "sl", "enclave", "valid", vesk_hal_info_flag(enclave));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "debug",
                       vesk_hal_info_flag(vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldDisableTaJtag) == 0));
    // Marks the next pair as the final one, so a new pair has to be added above this line.
    ctx.last = true;
    // Two hex digits with a leading zero: a variant of 10 prints as "0a".
    property_value_out(&ctx, "%02x", 3, "sl", "mbr", "variant",
                       (unsigned)vesk_hal_info_mbr_field(mbr, VeskHalInfoMbrFieldMbrVariant));
    // Released only now because the calls above share these strings. The boot record is read in
    // place and is not freed.
    vesk_string_free(ctx.key);
    vesk_string_free(ctx.value);
    vesk_hal_info_nwp_free(nwp);
}
