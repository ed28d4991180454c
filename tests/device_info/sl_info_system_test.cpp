// The chip-information report and the device information command in the firmware as it boots:
// the report reaches the host-link library once, one property per frame, in the order of the
// device information keys, with the boot record, the network processor's identity and the key
// verification's verdict; the command prints the same pairs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/link/link.h"
#include "host/link/sl_info.h"
#include "host/zorbel_host/cli_client.h"
#include "sim/host_link/sim_platform.h"
#include "sim/nwp/ble/ble_sim.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_mbr.h"
#include "tests/support/fw_system.h"
#include "version_info.h"

namespace {

const std::vector<std::string> kKeys = {
    "sl_firmware_commit", "sl_firmware_commit_dirty", "sl_firmware_branch", "sl_firmware_version",
    "sl_firmware_builddate", "sl_firmware_target", "sl_firmware_api_major", "sl_firmware_api_minor",
    "sl_firmware_origin_fork", "sl_firmware_origin_git", "sl_wifi_mac", "sl_ble_mac", "sl_nwp_firmware",
    "sl_nwp_antirollback", "sl_nwp_signature", "sl_nwp_encrypt", "sl_nwp_secureboot", "sl_m4_antirollback",
    "sl_m4_signature", "sl_m4_encrypt", "sl_m4_secureboot", "sl_m4_encryptionmode", "sl_m4_accessfromtass",
    "sl_m4_debug", "sl_enclave_valid", "sl_nwp_debug", "sl_mbr_variant"};

struct Collected {
    std::mutex mutex;
    hostlink::SlInfoReport report;
    int frames = 0;
    int refused = 0;
};

// Boots the firmware, takes the report on the SlInfo channel, and runs `command` in a shell
// session when it is not empty (its output into `printed`).
FwSystemResult collect(Collected* collected, const std::string& command = "", std::string* printed = nullptr) {
    FwSystemOptions boot;
    boot.before_boot = ble_sim_power_on;
    return fw_system_run([&] {
        hostlink::LinkOptions options;
        options.version = ZORBEL_VERSION_LINK;
        hostlink::HostLink link(hostlink::sim_platform(), hostlink::sim_transport(ChipUartUsart0), options);
        ASSERT_TRUE(link.connect()) << link.error_message();
        link.open_channel(hostlink::ChannelSlInfo, [collected](const uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> guard(collected->mutex);
            collected->frames++;
            if(!collected->report.add(data, size)) collected->refused++;
        });
        for(int i = 0; i < 300; i++) {
            {
                std::lock_guard<std::mutex> guard(collected->mutex);
                if(collected->report.complete()) break;
            }
            hostlink::sim_platform().sleep_ms(10);
        }
        if(!command.empty()) {
            hostcli::CliClient cli(link);
            ASSERT_TRUE(cli.open(5000));
            ASSERT_TRUE(cli.spawn(1000));
            ASSERT_TRUE(cli.wait_for_output("917>: ", 3000));
            cli.take_output();
            ASSERT_TRUE(cli.send_input(command + "\r", 1000));
            ASSERT_TRUE(cli.wait_for_output("917>: ", 5000));
            *printed = cli.take_output();
        }
        hostlink::sim_platform().sleep_ms(200);
        link.close();
    }, boot);
}

std::string value_of(const hostlink::SlInfoReport& report, const std::string& key) {
    for(const auto& [k, v] : report.properties())
        if(k == key) return v;
    return "<missing>";
}

TEST(SlInfoSystem, TheReportReachesTheHostOncePerBoot) {
    Collected collected;
    FwSystemResult result = collect(&collected);
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_TRUE(collected.report.complete()) << collected.report.text() << result.log;
    EXPECT_EQ(collected.refused, 0);
    EXPECT_EQ(collected.frames, 27) << "one set, once";
    std::vector<std::string> keys;
    for(const auto& property : collected.report.properties()) keys.push_back(property.first);
    EXPECT_EQ(keys, kKeys);
    const hostlink::SlInfoReport& report = collected.report;
    EXPECT_EQ(value_of(report, "sl_ble_mac"), "d4:17:9e:00:00:01") << "the NWP gives it least significant byte first";
    EXPECT_NE(value_of(report, "sl_wifi_mac"), "unknown");
    EXPECT_NE(value_of(report, "sl_nwp_firmware"), "unknown");
    for(const char* key : {"sl_nwp_antirollback", "sl_nwp_signature", "sl_nwp_secureboot", "sl_m4_antirollback",
                           "sl_m4_signature", "sl_m4_encrypt", "sl_m4_secureboot", "sl_enclave_valid"})
        EXPECT_EQ(value_of(report, key), "false") << key;
    EXPECT_EQ(value_of(report, "sl_nwp_encrypt"), "none");
    EXPECT_EQ(value_of(report, "sl_m4_encryptionmode"), "none");
    for(const char* key : {"sl_m4_accessfromtass", "sl_m4_debug", "sl_nwp_debug"})
        EXPECT_EQ(value_of(report, key), "true") << key;
    EXPECT_EQ(value_of(report, "sl_mbr_variant"), "01");
    EXPECT_NE(result.log.find("[D][SlInfo] \x1b[0mSending info ..."), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("[D][SlInfo] \x1b[0mInfo sent"), std::string::npos) << result.log;
}

// A boot record with security features on, and a BLE address given by the network processor as
// 01 02 03 04 05 06; the device_info command prints the same pairs as "%-30s: %s".
TEST(SlInfoSystem, BootRecordAndAddressesAsTheChipHasThem) {
    uint8_t mbr[SL_SI91X_MBR_SIZE] = {};
    mbr[337] = 0xC0;  // NWP secure boot, anti-rollback
    mbr[343] = 2 << 1;  // NWP firmware encryption: xts
    mbr[345] = 1 << 5;  // application core firmware encrypted
    mbr[351] = 1 << 4;  // NWP debug port off
    mbr[354] = 1 << 2;  // application core debug port off
    mbr[357] = 1 << 4;  // application core encryption mode: ctr
    mbr[404] = 0xA5;
    nwp_security_sim_set_mbr(mbr);
    ble_sim_set_device_address({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    Collected collected;
    std::string printed;
    FwSystemResult result = collect(&collected, "device_info", &printed);
    nwp_security_sim_reset_mbr();
    ble_sim_set_device_address({0x01, 0x00, 0x00, 0x9E, 0x17, 0xD4});
    ASSERT_FALSE(result.crashed) << result.log;
    const hostlink::SlInfoReport& report = collected.report;
    EXPECT_EQ(value_of(report, "sl_ble_mac"), "06:05:04:03:02:01");
    EXPECT_EQ(value_of(report, "sl_nwp_secureboot"), "true");
    EXPECT_EQ(value_of(report, "sl_nwp_antirollback"), "true");
    EXPECT_EQ(value_of(report, "sl_nwp_encrypt"), "xts");
    EXPECT_EQ(value_of(report, "sl_m4_encrypt"), "true");
    EXPECT_EQ(value_of(report, "sl_m4_encryptionmode"), "ctr");
    EXPECT_EQ(value_of(report, "sl_nwp_debug"), "false");
    EXPECT_EQ(value_of(report, "sl_m4_debug"), "false");
    EXPECT_EQ(value_of(report, "sl_m4_accessfromtass"), "true");
    EXPECT_EQ(value_of(report, "sl_mbr_variant"), "a5");
    EXPECT_NE(printed.find("sl_ble_mac                    : 06:05:04:03:02:01\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sl_mbr_variant                : a5\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sl_firmware_commit            : "), std::string::npos) << printed;
}

}  // namespace
