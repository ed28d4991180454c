// The supervisor in virtual time: the TLS key check once a second, the failure count forgiven
// after ten quiet seconds, and the stop on the eleventh failure in a row.
#include <gtest/gtest.h>

#include "applications/services/supervisor/supervisor.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

const std::string kFailed = log_line('W', "Supervisor", "Health check failed: TlsCrypto");

void start_supervisor() {
    VeskThread* thread = vesk_thread_alloc_ex("Supervisor", 2048, supervisor_srv, nullptr);
    vesk_thread_start(thread);
}

// The device key under id 0x11, valid or not.
void store_device_key(const std::vector<uint8_t>& scalar) {
    VeskHalCryptoKey* key = nullptr;
    ASSERT_EQ(vesk_hal_crypto_key_init_raw(&key, VeskHalCryptoKeyTypeEcdsaPriv256, scalar.data(), scalar.size()),
              VeskHalCryptoStatusOk);
    ASSERT_EQ(vesk_hal_crypto_storage_write_ex(key, VeskHalCryptoPartitionMain, 0x11, nullptr), VeskHalCryptoStatusOk);
    vesk_hal_crypto_key_free(key);
}

TEST(Supervisor, NoStoredKeyPassesSilently) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        start_supervisor();
        vesk_delay_ms(30000);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(result.log.find("[Supervisor]"), std::string::npos) << result.log;
}

TEST(Supervisor, AGoodKeySignsEverySecond) {
    StorageFlashes flashes;
    uint64_t signed_before = 0, signed_after = 0;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        store_device_key(std::vector<uint8_t>(32, 0x42));
        start_supervisor();
        vesk_delay_ms(500);
        signed_before = nwp_security_sim_command_count(NwpSimCommandEcdsa);
        vesk_delay_ms(5000);
        signed_after = nwp_security_sim_command_count(NwpSimCommandEcdsa);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(signed_after - signed_before, 5u);
    EXPECT_EQ(result.log.find(kFailed), std::string::npos);
}

// A key that cannot sign (the scalar 0): one warning a second, and the system stops at the
// eleventh.
TEST(Supervisor, APersistentFailureStopsTheSystem) {
    StorageFlashes flashes;
    uint32_t started = 0;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        store_device_key(std::vector<uint8_t>(32, 0x00));
        started = vesk_get_tick();
        start_supervisor();
        vesk_delay_ms(60000);
    });
    ASSERT_TRUE(result.crashed);
    EXPECT_EQ(count_of(result.log, kFailed), 11u) << result.log;
    EXPECT_NE(result.log.find("Error threshold exceeded"), std::string::npos) << result.log;
    EXPECT_GE(result.end_tick - started, 11000u);
    EXPECT_LT(result.end_tick - started, 11500u);
}

// Failures more than ten seconds apart never add up: the count is reset in between.
TEST(Supervisor, SpacedFailuresAreForgiven) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        store_device_key(std::vector<uint8_t>(32, 0x42));
        start_supervisor();
        for(int i = 0; i < 15; i++) {
            vesk_delay_ms(500);
            nwp_security_sim_fail_next(NwpSimCommandEcdsa, 0x1CC9C, 1);
            vesk_delay_ms(10500);
        }
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, kFailed), 15u);
    EXPECT_EQ(count_of(result.log, log_line('D', "Supervisor", "Resetting error count")), 15u);
}

}  // namespace
