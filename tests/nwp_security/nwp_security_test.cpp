// The network processor's security side: common-flash semantics and limits, the internal key made
// once per state folder (mode 0600) and used for every wrap, and what the generator needs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_aes.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"
#include "sl_si91x_wrap.h"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/zorbel-nwp-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if(system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
    }
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Wraps a fixed AES-128 key and encrypts one block with the blob: the result depends on the
// internal key only through the blob.
std::vector<uint8_t> wrap_fixed_key() {
    sl_si91x_wrap_config_t config{};
    config.key.key_type = SL_SI91X_TRANSPARENT_KEY;
    config.key.key_size = 16;
    config.key.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memset(config.key.wrap_iv, 'i', sizeof(config.key.wrap_iv));
    memset(config.key_buffer, 0x2B, 16);
    std::vector<uint8_t> blob(32);
    EXPECT_EQ(sl_si91x_wrap(&config, blob.data()), SL_STATUS_OK);
    return blob;
}

std::vector<uint8_t> encrypt_with_blob(const std::vector<uint8_t>& blob, sl_status_t* status) {
    sl_si91x_aes_config_t config{};
    config.aes_mode = SL_SI91X_AES_ECB;
    config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    uint8_t block[16] = {};
    config.msg = block;
    config.msg_length = 16;
    config.key_config.key.key_type = SL_SI91X_WRAPPED_KEY;
    config.key_config.key.key_size = 16;
    config.key_config.key.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memset(config.key_config.key.wrap_iv, 'i', sizeof(config.key_config.key.wrap_iv));
    memcpy(config.key_config.key_buffer, blob.data(), 32);
    std::vector<uint8_t> out(16);
    *status = sl_si91x_aes(&config, out.data());
    return out;
}

TEST(NwpCommonFlash, CommandsKeepToTheAreaAndTheirLimits) {
    SimFlash* flash = sim_flash_open_memory(SL_SI91X_COMMON_FLASH_SIZE, SL_SI91X_COMMON_FLASH_SECTOR_SIZE);
    nwp_security_sim_use_flash(flash);
    std::vector<uint8_t> data(1025, 0x00), back(1025);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, data.data(), 1024, 0), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, data.data(), 1025, 0), SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1025, back.data()), SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0x4FFF, 2, back.data()), SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x1000, nullptr, 100, 1), SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS)
        << "erases take whole sectors";
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x0000, nullptr, 0x6000, 1), SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS);
    // Programming over programmed bytes can only clear bits: the check after the write fails.
    std::vector<uint8_t> ones(16, 0xFF);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, ones.data(), 16, 0), SL_STATUS_SI91X_COMMON_FLASH_VERIFY_FAILED);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 0x5000, 1), SL_STATUS_OK);
    ASSERT_EQ(sl_si91x_command_to_read_common_flash(0, 1024, back.data()), SL_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 1024), std::vector<uint8_t>(1024, 0xFF));
    sim_flash_cut_power_after(flash, 1);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 0x1000, 1), SL_STATUS_SI91X_COMMON_FLASH_FAILED);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, data.data(), 4, 0), SL_STATUS_SI91X_COMMON_FLASH_FAILED);
    nwp_security_sim_use_flash(nullptr);
    sim_flash_close(flash);
}

// The internal key is made once per state folder, kept with mode 0600, and never the same for two
// folders: a blob wrapped under one folder's key is no key under another's.
TEST(NwpInternalKey, MadeOncePerStateFolder) {
    TempDir first, second;
    std::string error;
    ASSERT_TRUE(nwp_security_sim_use_state_folder(first.path.c_str(), &error)) << error;
    EXPECT_EQ(mode_of(first.path + "/nwp-wrap.key"), 0600u);
    EXPECT_EQ(mode_of(first.path + "/nwp-flash.bin"), 0600u);
    std::vector<uint8_t> blob = wrap_fixed_key();
    sl_status_t status;
    std::vector<uint8_t> expected = encrypt_with_blob(blob, &status);
    ASSERT_EQ(status, SL_STATUS_OK);

    ASSERT_TRUE(nwp_security_sim_use_state_folder(second.path.c_str(), &error)) << error;
    EXPECT_NE(wrap_fixed_key(), blob);
    EXPECT_NE(encrypt_with_blob(blob, &status), expected) << "another processor cannot use the blob";

    ASSERT_TRUE(nwp_security_sim_use_state_folder(first.path.c_str(), &error)) << error;
    EXPECT_EQ(wrap_fixed_key(), blob) << "the same folder: the same internal key";
    EXPECT_EQ(encrypt_with_blob(blob, &status), expected);

    std::ofstream(first.path + "/nwp-wrap.key", std::ios::trunc) << "short";
    EXPECT_FALSE(nwp_security_sim_use_state_folder(first.path.c_str(), &error));
    EXPECT_NE(error.find("not a key of 32 bytes"), std::string::npos) << error;
    nwp_security_sim_use_flash(nullptr);
}

TEST(NwpTrng, NeedsTheEntropyCheckAndItsKeyAfterPowerOn) {
    nwp_security_sim_power_on();
    uint8_t bytes[32];
    EXPECT_EQ(sl_si91x_trng_get_random_num(bytes, sizeof(bytes)), SL_STATUS_NOT_INITIALIZED);
    uint32_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 3), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_get_random_num(bytes, sizeof(bytes)), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_get_random_num(bytes, 0), SL_STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> big(1025);
    EXPECT_EQ(sl_si91x_trng_get_random_num(big.data(), 1025), SL_STATUS_INVALID_PARAMETER);
    nwp_security_sim_power_on();
    EXPECT_EQ(sl_si91x_trng_get_random_num(bytes, sizeof(bytes)), SL_STATUS_NOT_INITIALIZED);
}

}  // namespace
