// The NVM service: its start-up hook, the wrappers over the object store, the chip SDK's fatal
// paths, and the network processor's version text.
#include <gtest/gtest.h>

#include "applications/services/nvm/nvm.h"
#include "formatters/sl_rps_format.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

TEST(Nvm, WrappersReportTheStoresResults) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        Nvm* nvm = static_cast<Nvm*>(vesk_record_open(NVM_RECORD_NAME));
        // A value no call here would produce, so that a write to len for the missing key shows up.
        size_t len = 1234;
        EXPECT_FALSE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
        EXPECT_EQ(len, 1234u) << "untouched for a missing key";
        const char bond[] = "bond record";
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond, sizeof(bond)));
        EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, nullptr));
        ASSERT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
        // The stored size counts the terminating zero: "bond record" is 11 characters, 12 bytes.
        EXPECT_EQ(len, sizeof(bond));
        char back[sizeof(bond)] = {};
        ASSERT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, back, sizeof(back)));
        EXPECT_STREQ(back, bond);
        // One byte more than is read, zeroed, so the five characters stay terminated for the
        // string comparison. Bytes 5 to 9 of "bond record" are "recor".
        char part[6] = {};
        ASSERT_TRUE(nvm_read_partial(nvm, NvmKeyBlePairingData, part, 5, 5));
        EXPECT_STREQ(part, "recor");
        // Ten plus five reaches byte 15 of a 12-byte object, so the read is refused rather than
        // shortened.
        EXPECT_FALSE(nvm_read_partial(nvm, NvmKeyBlePairingData, part, 10, 5));
        uint32_t value = 0;
        EXPECT_FALSE(nvm_read_counter(nvm, NvmKeyBlePairingData, &value)) << "data is no counter";
        ASSERT_TRUE(nvm_write_counter(nvm, NvmKeyCryptoAccessMode, 1));
        ASSERT_TRUE(nvm_read_counter(nvm, NvmKeyCryptoAccessMode, &value));
        EXPECT_EQ(value, 1u);
        ASSERT_TRUE(nvm_delete(nvm, NvmKeyBlePairingData));
        // The key is already gone, and deleting a missing key reports false.
        EXPECT_FALSE(nvm_delete(nvm, NvmKeyBlePairingData));
        EXPECT_FALSE(nvm_read(nvm, NvmKeyBlePairingData, back, sizeof(back)));
        EXPECT_FALSE(nvm_write(nvm, NvmKeyRangeMax, bond, sizeof(bond))) << "outside the key space";
        vesk_record_close(NVM_RECORD_NAME);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find(log_line('I', "Nvm", "Init OK")), std::string::npos) << result.log;
}

// The hook waits for the network processor (the record "wifi") before it opens the store.
TEST(Nvm, HookWaitsForTheWifiRecord) {
    StorageFlashes flashes;
    // Each flag starts at the value that fails its check, so a run that ends before setting them
    // cannot pass.
    bool before = true, after = false;
    FwTestResult result = fw_test_run([&] {
        // The hook blocks until the network processor is up, so it gets a thread of its own while
        // the test body goes on to look at the record and then start the platform.
        VeskThread* hook = vesk_thread_alloc_ex("Hook thread", 2560, [](void*) -> int32_t {
            nvm_on_system_start();
            return 0;
        }, nullptr);
        vesk_thread_start(hook);
        // Gives the hook ample time to open the store if it did not wait; without the delay, the
        // check below could pass merely because the thread had not run yet.
        vesk_delay_ms(500);
        VeskRecordInfo info{};
        // The record may be listed before its owner has created it, so only a non-null data
        // pointer counts as the service being up.
        before = vesk_record_get_info(NVM_RECORD_NAME, &info) && info.data != nullptr;
        storage_test_platform_up();
        // Lets the hook thread wake and finish creating the service before the second look.
        vesk_delay_ms(10);
        after = vesk_record_get_info(NVM_RECORD_NAME, &info) && info.data != nullptr;
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

// Each path is expected to end its run with a crash, so each gets a run of its own; the log text
// then tells which path stopped it.
TEST(Nvm, ChipSdkFatalPathsStopTheSystem) {
    for(int which = 0; which < 2; which++) {
        FwTestResult result = fw_test_run([&] {
            if(which == 0)
                assertEFM("em_core.c", 12);
            else
                __wrap__write_r(nullptr, 1, "x", 1);
        });
        EXPECT_TRUE(result.crashed);
        EXPECT_NE(result.log.find(which == 0 ? "AssertEFM" : "write_r()"), std::string::npos) << result.log;
    }
}

TEST(SlRpsFormat, NwpVersionText) {
    FwTestResult result = fw_test_run([&] {
        VeskString* text = vesk_string_alloc();
        SlRpsNwpVersion version = {.major = 2, .minor = 14, .patch = 1, .build = 17, .security = 5, .rom_id = 0x0E,
                                   .chip_id = 0x1B, .customer_id = 0};
        sl_rps_format_nwp_version(text, &version);
        // The text does not follow the struct's field order. Chip id 0x1B and ROM id 0x0E are
        // joined in hex as "1be"; then come major 2, minor 14, security 5, patch 1, customer 0 and
        // build 17 in decimal.
        EXPECT_STREQ(vesk_string_get_cstr(text), "1be.2.14.5.1.0.17");
        vesk_string_free(text);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace
