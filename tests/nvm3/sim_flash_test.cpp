// The flash part: program and erase semantics, and power-loss injection.
#include <gtest/gtest.h>

#include "sim/flash/sim_flash.h"

namespace {

// The steps share one flash, so each builds on the state left by the one before, and the operation
// count at the end covers them all.
TEST(SimFlash, ProgramsClearBitsAndErasesSetSectorsBack) {
    SimFlash* flash = sim_flash_open_memory(8192, 4096);
    uint8_t byte = 0;
    ASSERT_EQ(sim_flash_read(flash, 100, &byte, 1), SimFlashResultOk);
    EXPECT_EQ(byte, 0xFF);
    uint8_t a = 0xF0, b = 0x3C;
    ASSERT_EQ(sim_flash_program(flash, 100, &a, 1), SimFlashResultOk);
    // Programming over 0xF0 keeps only bits set in both values: 0xF0 & 0x3C = 0x30, so the byte is
    // neither a nor b.
    ASSERT_EQ(sim_flash_program(flash, 100, &b, 1), SimFlashResultOk);
    sim_flash_read(flash, 100, &byte, 1);
    EXPECT_EQ(byte, 0x30) << "a program can only clear bits";
    EXPECT_EQ(sim_flash_erase(flash, 100, 4096), SimFlashResultOutOfRange) << "erases are sector-aligned";
    // 8190 + 3 = 8193, one byte past the end of the 8192-byte flash.
    EXPECT_EQ(sim_flash_program(flash, 8190, &a, 3), SimFlashResultOutOfRange);
    ASSERT_EQ(sim_flash_erase(flash, 0, 4096), SimFlashResultOk);
    sim_flash_read(flash, 100, &byte, 1);
    EXPECT_EQ(byte, 0xFF);
    // Two programs and one erase. The two refused calls and the reads are not counted.
    EXPECT_EQ(sim_flash_operation_count(flash), 3u);
    sim_flash_close(flash);
}

// The n-th operation is torn and nothing after it reaches the flash, until the power is back.
TEST(SimFlash, PowerLossTearsTheNthOperation) {
    SimFlash* flash = sim_flash_open_memory(8192, 4096);
    std::string zeros(200, '\0');
    sim_flash_cut_power_after(flash, 2);
    EXPECT_EQ(sim_flash_program(flash, 0, zeros.data(), 200), SimFlashResultOk);
    EXPECT_EQ(sim_flash_program(flash, 200, zeros.data(), 200), SimFlashResultTorn);
    EXPECT_TRUE(sim_flash_power_is_cut(flash));
    EXPECT_EQ(sim_flash_program(flash, 400, zeros.data(), 200), SimFlashResultPowerCut);
    EXPECT_EQ(sim_flash_erase(flash, 0, 4096), SimFlashResultPowerCut);
    std::string image = sim_flash_image(flash);
    EXPECT_EQ(image.substr(0, 200), zeros);
    // The first byte still at 0xFF marks how far the torn program got. The bytes from 400 on were
    // never programmed, so the search stops at 400 at the latest and the length is at most 200.
    size_t torn = image.find('\xFF', 200) - 200;
    EXPECT_LE(torn, 200u);
    EXPECT_EQ(image.substr(400, 200), std::string(200, '\xFF'));
    sim_flash_restore_power(flash);
    EXPECT_EQ(sim_flash_erase(flash, 0, 8192), SimFlashResultOk);
    EXPECT_EQ(sim_flash_image(flash), std::string(8192, '\xFF'));
    sim_flash_close(flash);
}

// An erase of several sectors is one operation per sector: a cut stops it part-way.
TEST(SimFlash, PowerLossStopsAMultiSectorErase) {
    SimFlash* flash = sim_flash_open_memory(16384, 4096);
    // Starting from zeros makes an erased sector stand out as 0xFF.
    sim_flash_set_image(flash, std::string(16384, '\0'));
    sim_flash_cut_power_after(flash, 2);
    EXPECT_EQ(sim_flash_erase(flash, 0, 16384), SimFlashResultTorn);
    std::string image = sim_flash_image(flash);
    EXPECT_EQ(image.substr(0, 4096), std::string(4096, '\xFF'));
    // Sector 0 is the first operation and completes, sector 1 is the second and is torn, sectors 2
    // and 3 are never reached. What the torn sector holds is left unchecked.
    EXPECT_EQ(image.substr(8192), std::string(8192, '\0'));
    sim_flash_close(flash);
}

}  // namespace
