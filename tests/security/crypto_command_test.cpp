// The crypto command as the shell runs it (a thread of its own, the pipe as its terminal): every
// subcommand's output, argument errors with their usage, read-only mode, and what it leaves in
// key storage; OpenSSL reads the requests it makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applications/system/crypto/crypto_command.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_driver.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "tests/support/fw_thread.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"

namespace {

// Runs one `crypto ARGS` to its end and returns everything it printed.
std::string crypto(const std::string& args) {
    // The command writes to Bob's side, and this function plays the terminal on Alice's side.
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    std::string output;
    bool done = false;
    FwThread thread("crypto", [&] {
        // Has to run inside the command's thread, so that what it prints goes into the pipe and
        // not to the test's own output.
        pipe_install_as_stdio(pipe.bobs_side);
        VeskString* arguments = vesk_string_alloc_set_str(args.c_str());
        crypto_command(pipe.bobs_side, arguments, nullptr);
        // The flush must come before done is set. Otherwise the loop below could see an empty pipe
        // and a finished command while the last text is still in the buffer.
        vesk_thread_stdout_flush();
        vesk_string_free(arguments);
        done = true;
    }, 4096);
    // The terminal side reads while the command runs, so a long output does not fill the pipe.
    char buffer[256];
    // Two conditions, because the command can finish with text left in the pipe; the loop then
    // goes on until the pipe is empty.
    while(!done || pipe_bytes_available(pipe.alices_side)) {
        size_t n = pipe_bytes_available(pipe.alices_side);
        if(n == 0) {
            // Sleeping gives the command's thread time to produce more.
            vesk_delay_ms(1);
            continue;
        }
        n = pipe_receive(pipe.alices_side, buffer, n < sizeof(buffer) ? n : sizeof(buffer));
        output.append(buffer, n);
    }
    // The thread uses Bob's side until it ends, so the pipe is freed only after the join.
    thread.join();
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    return output;
}

// 16 bytes as 32 hex digits, to go with the size argument 16.
std::string aes128_hex() {
    return "00112233445566778899aabbccddeeff";
}

// The text of the command's key_data lines, as bytes.
std::vector<uint8_t> key_data(const std::string& output) {
    std::vector<uint8_t> bytes;
    size_t at = output.find("key_data:\r\n");
    // No such heading gives an empty vector, as for a key whose data is not shown.
    if(at == std::string::npos) return bytes;
    // Skips the heading itself: nine characters and the line break, 11 in all.
    at += 11;
    // Takes one line per turn and stops at the empty line that closes the block, where end equals
    // at, or when no line break is left.
    for(size_t end; (end = output.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
        std::string line = output.substr(at, end - at);
        // A line starts with an eight-digit offset, a colon and a space, so the first byte stands
        // at column 10 and each further one three columns on. In "00000000: 52 54" the digits are
        // at 10 and 13, which gives two bytes.
        for(size_t i = 10; i + 1 < line.size(); i += 3) bytes.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Printed for an empty argument as well as for an unknown subcommand, and compared to the byte,
// tabs and line breaks included.
const char* const kUsage =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

// Already ends with the closing RET line, so expectations that finish with it add none of their
// own.
const char* const kWriteUsage =
    "usage: crypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in byte>\r\nRET: 1\r\n";

TEST(CryptoCommand, OutputsOfArgumentsAndSimpleSubcommands) {
    struct Case {
        const char* args;
        std::string expected;
    };
    // The tail shared by the usage texts of wipe, list and gen_csr.
    const std::string partition_usage = "<partition> 0-partition_main, 1-partition_user\r\n";
    // The write rows fail at different steps. Sizes 997 and 0 are refused for any key; 15 is a
    // possible size but not for key type 0, which takes 16; with the right size, data that is too
    // short or ends in "zz" gives the bare usage.
    const Case cases[] = {
        {"", kUsage},
        {"frobnicate 1", kUsage},
        {"protect", "Storage access mode is: read-write\r\nRET: 0\r\n"},
        {"protect 2", "crypto protect: illegal option -- 2\r\nusage: crypto protect <readonly: 0 or 1>\r\nRET: 1\r\n"},
        {"wipe 1", "Wipe NWP flash partition_user\r\nRET: 0\r\n"},
        {"wipe 2", "crypto wipe: illegal option -- 2\r\nusage: crypto wipe " + partition_usage + "RET: 1\r\n"},
        {"wipe", "usage: crypto wipe " + partition_usage + "RET: 1\r\n"},
        {"list 0", "\t<part>\t<type>\t<id>\r\nRET: 0\r\n"},
        {"list x", "crypto list: illegal option -- x\r\nusage: crypto list " + partition_usage + "RET: 1\r\n"},
        {"read 0 2 5", "Key 0:2:5 read ERROR: Key not found\r\nRET: 1\r\n"},
        {"read 0 16 5",
         "crypto read: illegal option -- 16\r\nusage: crypto read <partition> <type> <id: in HEX> Read key from NWP "
         "flash.\r\nRET: 1\r\n"},
        {"read 0 2 12g",
         "crypto read: illegal option -- 12g\r\nusage: crypto read <partition> <type> <id: in HEX> Read key from "
         "NWP flash.\r\nRET: 1\r\n"},
        {"gen", "usage: crypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n"
                "RET: 1\r\n"},
        {"gen 0 8", "usage: crypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash."
                    "\r\nRET: 1\r\n"},
        {"gen 0 10 1 0", "Error: Unsupported key type: 10\r\nRET: 1\r\n"},
        {"gen 0 12 1 0", "Error: Unsupported key type: 12\r\nRET: 1\r\n"},
        {"write 0 0 1 0 997 00", "Invalid data length\r\n" + std::string(kWriteUsage)},
        {"write 0 0 1 0 0 00", "Invalid data length\r\n" + std::string(kWriteUsage)},
        {"write 0 0 1 0 15 00112233445566778899aabbccddee",
         "Invalid data length for selected key type\r\n" + std::string(kWriteUsage)},
        {"write 0 0 1 0 16 0011", kWriteUsage},
        {"write 0 0 1 0 16 00112233445566778899aabbccddeezz", kWriteUsage},
        {"gen_csr 3 1 0 CN=x",
         "crypto gen_csr: illegal option -- 3\r\nusage: crypto gen_csr " + partition_usage + "RET: 1\r\n"},
    };
    // All rows run in one firmware with one storage, in table order. No row stores a key, and the
    // empty "list 0" and the "Key not found" row depend on that; a row added here must not leave a
    // record behind.
    StorageFlashes flashes;
    std::vector<std::string> outputs;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        for(const Case& c : cases) outputs.push_back(crypto(c.args));
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Checked before the loop, which pairs outputs and cases by index.
    ASSERT_EQ(outputs.size(), sizeof(cases) / sizeof(cases[0]));
    for(size_t i = 0; i < outputs.size(); i++) EXPECT_EQ(outputs[i], cases[i].expected) << "crypto " << cases[i].args;
}

TEST(CryptoCommand, WriteReadListAndDuplicate) {
    StorageFlashes flashes;
    std::string first, second, read_plain, list, read_wrapped, write_wrapped;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        first = crypto("write 0 0 1 0 16 " + aes128_hex());
        // The same command again: partition, type and id name a record, so the second write is
        // refused.
        second = crypto("write 0 0 1 0 16 " + aes128_hex());
        // Goes to the other partition and must therefore be missing from "list 0" below.
        crypto("write 1 12 1f 0 4 30020500");
        // 64 times the digit 7 is 32 bytes of 0x77, the value that the stored blob is compared
        // with.
        write_wrapped = crypto("write 0 8 2 1 32 " + std::string(64, '7'));
        read_plain = crypto("read 0 0 1");
        read_wrapped = crypto("read 0 8 2");
        list = crypto("list 0");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(first, "Key 0:0:1 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(second, "Key 0:0:1 write ERROR: Duplicate key\r\nRET: 1\r\n" + std::string(kWriteUsage));
    // A plain secret stays inside; its header is shown.
    EXPECT_NE(read_plain.find("key_type_name: VeskHalCryptoKeyTypeAes128\r\n"), std::string::npos) << read_plain;
    EXPECT_NE(read_plain.find("key_data: not shown (a plain secret key)\r\n"), std::string::npos) << read_plain;
    // The key written above would begin like this if it were printed.
    EXPECT_EQ(read_plain.find("00 11 22"), std::string::npos);
    EXPECT_EQ(write_wrapped, "Wrapping the key\r\nKey 0:8:2 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_NE(read_wrapped.find("key_flags: 0x00000001\r\n"), std::string::npos) << read_wrapped;
    EXPECT_NE(read_wrapped.find("key_size: 32\r\n"), std::string::npos);
    EXPECT_NE(read_wrapped.find("key_id: 0x00000002\r\n"), std::string::npos);
    // The wrapped blob is as long as the key, 32 bytes, so only its content tells the two apart.
    EXPECT_EQ(key_data(read_wrapped).size(), 32u) << read_wrapped;
    EXPECT_NE(key_data(read_wrapped), std::vector<uint8_t>(32, 0x77)) << "the blob is not the key";
    EXPECT_NE(read_wrapped.find("\r\n\r\nKey 0:8:2 read SUCCESS\r\nRET: 0\r\n"), std::string::npos) << read_wrapped;
    // Records appear in the order in which they were written, and the refused duplicate has added
    // no line.
    EXPECT_EQ(list, "\t<part>\t<type>\t<id>\r\nkey:\t0\t0\t0x00000001\r\nkey:\t0\t8\t0x00000002\r\nRET: 0\r\n");
}

// A complete gen_csr leaves the public key, the request and the wrapped private key under one id;
// OpenSSL accepts the request, signed by the key whose public point was stored.
TEST(CryptoCommand, GenCsrLeavesThreeRecordsAndAValidRequest) {
    StorageFlashes flashes;
    std::string output, csr_read, pub_read, priv_read, default_subject;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // The subject is the rest of the line, with its commas and spaces. The id 11 is read as
        // hex, while the types 10, 11 and 8 in the reads below are decimal.
        output = crypto("gen_csr 0 11 0 CN=zorbel-device, O=Zorbel Test, C=DE");
        csr_read = crypto("read 0 11 11");
        pub_read = crypto("read 0 10 11");
        priv_read = crypto("read 0 8 11");
        // Without a subject the command warns and goes on with a default one instead of failing.
        default_subject = crypto("gen_csr 1 3 0");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // The order of the lines is the order of storing: public key, request, and the private key
    // last.
    EXPECT_EQ(output,
              "Key 0:10:11 write pub key SUCCESS\r\nRET: 0\r\nGenerated public key successfully\r\n"
              "Key 0:11:11 write CSR SUCCESS\r\nRET: 0\r\nGenerated CSR successfully\r\n"
              "Generated private key successfully\r\nKey 0:8:11 write private key SUCCESS\r\nRET: 0\r\n");
    // The request is taken from what "read" prints, so this also checks that key_data comes out
    // complete.
    OpensslCsr csr = openssl_read_csr(key_data(csr_read));
    ASSERT_TRUE(csr.parsed) << csr_read;
    EXPECT_TRUE(csr.signature_ok);
    // OpenSSL's one-line form of the subject given above, with its parts in the same order.
    EXPECT_EQ(csr.subject, "/CN=zorbel-device/O=Zorbel Test/C=DE");
    // Ties the records together: the point inside the request is the public key stored under the
    // same id.
    EXPECT_EQ(csr.point, key_data(pub_read));
    EXPECT_NE(priv_read.find("key_flags: 0x00000001\r\n"), std::string::npos) << priv_read;
    // A search from the end that may only match at position 0, which makes it a test for a prefix:
    // the warning has to come before all other output.
    EXPECT_EQ(default_subject.rfind("Warning: Subject name is required for CSR generation\r\n"
                                    "Using default subject name: CN=Default Subject, O=Default Org, C=Default "
                                    "Country\r\n",
                                    0),
              0u)
        << default_subject;
    EXPECT_NE(default_subject.find("Key 1:8:3 write private key SUCCESS\r\nRET: 0\r\n"), std::string::npos);
}

TEST(CryptoCommand, GenStoresPublicAndWrappedPrivateKeys) {
    StorageFlashes flashes;
    std::string ecdsa, aes, plain_without_wrap, again, list;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Type 8 makes a key pair and so two records, while the AES types below make a single one
        // and mention no public key.
        ecdsa = crypto("gen 0 8 1 1");
        aes = crypto("gen 0 2 5 1");
        plain_without_wrap = crypto("gen 1 4 2 0");
        // Repeats the first command, to see what happens when the id is already taken.
        again = crypto("gen 0 8 1 1");
        list = crypto("list 0");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // The closing line names only the private record 0:8:1; the public one, 0:10:1, shows up in
    // the list below.
    EXPECT_EQ(ecdsa, "Generated public key successfully\r\nGenerated private key successfully\r\n"
                     "Key 0:8:1 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(aes, "Generated private key successfully\r\nKey 0:2:5 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(plain_without_wrap, "Generated private key successfully\r\nKey 1:4:2 write SUCCESS\r\nRET: 0\r\n");
    // The public key exists already: the command ends with that failure and stores no second key.
    EXPECT_EQ(again, "Error: Failed to write public key\r\nKey 0:10:1 write ERROR: Duplicate key\r\nRET: 1\r\n");
    // Within a pair the public key is stored before the private one, which is why the repeated gen
    // stops at the public key. The key 1:4:2 is missing here because it is in the other partition.
    EXPECT_EQ(list, "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000001\r\nkey:\t0\t8\t0x00000001\r\n"
                    "key:\t0\t2\t0x00000005\r\nRET: 0\r\n");
}

// Read-only mode refuses write, gen and wipe, keeps reads, and survives as the NVM counter.
TEST(CryptoCommand, ReadOnlyModeRefusesChanges) {
    StorageFlashes flashes;
    std::string set, write, gen, wipe, read, back;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Stored while writing is still allowed, so that there is something to read in read-only
        // mode.
        crypto("write 0 0 1 0 16 " + aes128_hex());
        set = crypto("protect 1");
        // A new id, 2, so that the refusal comes from the mode and not from a duplicate.
        write = crypto("write 0 0 2 0 16 " + aes128_hex());
        gen = crypto("gen 0 2 3 0");
        wipe = crypto("wipe 0");
        read = crypto("read 0 0 1");
        // Leaves read-only mode again, which shows that the mode does not block its own removal.
        back = crypto("protect 0");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(set, "Storage access mode is: read-only\r\nRET: 0\r\n");
    EXPECT_EQ(write, "Key 0:0:2 write ERROR: Access denied\r\nRET: 1\r\n" + std::string(kWriteUsage));
    // The refusal comes at the storing step, so gen reports the private key it could not write and
    // then the reason.
    EXPECT_EQ(gen, "Error: Failed to write private key\r\nKey 0:2:3 write ERROR: Access denied\r\nRET: 1\r\n");
    EXPECT_EQ(wipe, "Error: Failed to wipe NWP flash partition_main: Access denied\r\nRET: 1\r\n");
    EXPECT_NE(read.find("Key 0:0:1 read SUCCESS\r\nRET: 0\r\n"), std::string::npos) << read;
    EXPECT_EQ(back, "Storage access mode is: read-write\r\nRET: 0\r\n");
}

TEST(CryptoCommand, DumpPrintsTheAreaAndStopsAtAReadError) {
    StorageFlashes flashes;
    std::string dump, failed;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // A record in the User partition, so that the dump has something other than erased flash
        // to show while the Main partition stays empty.
        crypto("write 1 12 7 0 4 30020500");
        dump = crypto("dump");
        // Armed after the first dump, for one failure only, so it hits the first block of the
        // second dump.
        nwp_security_sim_fail_next(NwpSimCommandFlashRead, SL_STATUS_SI91X_COMMON_FLASH_FAILED, 1);
        failed = crypto("dump");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // 20 blocks of 1024 bytes are 20480 bytes, 0x5000. The last block starts at 19 * 1024, which
    // is the 0x4c00 looked for below.
    EXPECT_EQ(count_of(dump, "Read data from NWP flash address:: 0x"), 20u);
    EXPECT_EQ(dump.rfind("Read data from NWP flash address:: 0x00000000\r\n00000000: ff ff ", 0), 0u);
    EXPECT_NE(dump.find("Read data from NWP flash address:: 0x00004c00\r\n00004c00: "), std::string::npos);
    // The User partition's record: the magic in flash order, then the rest of the header.
    EXPECT_NE(dump.find("\r\n00004000: 52 54 53 4f ff ff 04 00 0c 00 00 00 00 00 00 00 07 00 00 00 "),
              std::string::npos);
    // The last row of the area: 0x4fe0 plus 32 bytes is 0x5000.
    EXPECT_NE(dump.find("\r\n00004fe0: ff "), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 8), "RET: 0\r\n");
    // 20 headings, 20480 / 32 = 640 rows and the RET line, so there is neither an extra nor a
    // missing line.
    EXPECT_EQ(count_of(dump, "\r\n"), 20u + 640u + 1u);
    // The heading of a block is printed before its read, so the failed dump still shows the first
    // address, then the error and no data row.
    EXPECT_EQ(failed, "Read data from NWP flash address:: 0x00000000\r\n"
                      "Error: Failed to read from NWP flash:: 0x00010064\r\nRET: 1\r\n");
}

}  // namespace
