// The device information keys without a started network processor: every pair in order, the
// parts joined by the caller's separator, "unknown" for what the network processor did not answer
// after ten rounds, and exactly one last pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "targets/vesk_hal/vesk_hal_info.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_record.h"

namespace {

struct Pair {
    std::string key, value;
    bool last;
};

// Copies both strings, so the collected pairs do not depend on how long the caller keeps its
// buffers.
void record(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
}

bool enclave_intact() {
    return true;
}

int wifi_token;

TEST(DeviceInfoKeys, PairsInOrderWithTheCallersSeparator) {
    std::vector<Pair> dotted, underscored;
    FwTestResult result = fw_test_run([&] {
        vesk_record_create("wifi", &wifi_token);
        vesk_hal_info_get(record, '.', &dotted);
        // The check is registered between the two listings, so the first shows the enclave row
        // without a check and the second shows it with one.
        vesk_hal_info_set_enclave_check(enclave_intact);
        vesk_hal_info_get(record, '_', &underscored);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(dotted.size(), 27u);
    ASSERT_EQ(underscored.size(), 27u);
    const char* first_dotted[] = {"sl.firmware.commit.hash", "sl.firmware.commit.dirty", "sl.firmware.branch.name",
                                  "sl.firmware.version"};
    // The separator also selects different names: "commit.hash" becomes "commit" and "branch.name"
    // becomes "branch", so these keys cannot be derived by swapping the separator.
    const char* first_underscored[] = {"sl_firmware_commit", "sl_firmware_commit_dirty", "sl_firmware_branch",
                                       "sl_firmware_version"};
    for(int i = 0; i < 4; i++) {
        EXPECT_EQ(dotted[size_t(i)].key, first_dotted[i]);
        EXPECT_EQ(underscored[size_t(i)].key, first_underscored[i]);
    }
    EXPECT_EQ(dotted[26].key, "sl.mbr.variant");
    for(size_t i = 0; i < 27; i++) EXPECT_EQ(dotted[i].last, i == 26) << dotted[i].key;
    // Going by the key order listed in sl_info_system_test.cpp, rows 10 to 12 are the Wi-Fi
    // address, the BLE address and the network processor's firmware.
    for(size_t row : {10, 11, 12}) EXPECT_EQ(dotted[row].value, "unknown") << dotted[row].key;
    EXPECT_EQ(dotted[6].value, "0");
    EXPECT_EQ(dotted[24].key, "sl.enclave.valid");
    EXPECT_EQ(dotted[24].value, "false") << "no verification registered";
    EXPECT_EQ(underscored[24].value, "true");
    size_t failures = 0;
    const std::string line = "[E][VeskHalInfo] \x1b[0mFailed to get NWP info";
    for(size_t at = result.log.find(line); at != std::string::npos; at = result.log.find(line, at + 1)) failures++;
    // One failure line is expected per listing, and there were two listings; the single rounds of
    // asking must not log this line themselves.
    EXPECT_EQ(failures, 2u) << result.log;
}

TEST(DeviceInfoKeys, EncryptionModesAsText) {
    FwTestResult result = fw_test_run([&] {
        EXPECT_STREQ(vesk_hal_info_get_encryption_mode(0), "none");
        EXPECT_STREQ(vesk_hal_info_get_encryption_mode(1), "ctr");
        EXPECT_STREQ(vesk_hal_info_get_encryption_mode(2), "xts");
        // 3 is the first number after the named modes, which pins the fallback text.
        EXPECT_STREQ(vesk_hal_info_get_encryption_mode(3), "unknown");
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace
