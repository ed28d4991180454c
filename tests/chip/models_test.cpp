// The pin table and the clock block on their own.
#include <gtest/gtest.h>

#include <thread>

#include "sim/chip/chip.h"
#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_gpio.h"
#include "tests/chip/chip_fixture.h"
#include "tests/kernel/kernel_harness.h"

namespace {

TEST(ChipClock, SocPllLocksOnlyOncePrepared) {
    chip_power_on_reset();
    EXPECT_EQ(chip_clock_core_hz(), CHIP_CLOCK_REFERENCE_HZ);
    const uint32_t pll = CHIP_CLOCK_PLL_ENABLE | (2u << CHIP_CLOCK_PLL_DIVIDER_SHIFT) | 9u;
    chip_clock_write(ChipClockRegSocPllCtrl, pll);
    EXPECT_EQ(chip_clock_soc_pll_hz(), 0u);
    EXPECT_EQ(chip_clock_read(ChipClockRegStatus) & CHIP_CLOCK_STATUS_SOC_PLL_PRESENT, 0u);
    // The core does not switch to a PLL that is not there.
    chip_clock_write(ChipClockRegM4SocClkSel, ChipClockSourceSocPll);
    EXPECT_EQ(chip_clock_read(ChipClockRegStatus) & CHIP_CLOCK_STATUS_CORE_SWITCHED, 0u);
    EXPECT_EQ(chip_clock_core_hz(), CHIP_CLOCK_REFERENCE_HZ);
    chip_clock_write(ChipClockRegSocPllPrep0, 1);
    chip_clock_write(ChipClockRegSocPllPrep1, 1);
    chip_clock_write(ChipClockRegSocPllPrep2, 1);
    EXPECT_EQ(chip_clock_soc_pll_hz(), 180000000u);
    chip_clock_write(ChipClockRegM4SocClkSel, ChipClockSourceSocPll);
    EXPECT_NE(chip_clock_read(ChipClockRegStatus) & CHIP_CLOCK_STATUS_CORE_SWITCHED, 0u);
    EXPECT_EQ(chip_clock_core_hz(), 180000000u);
    // Out of range: no lock.
    chip_clock_write(ChipClockRegIntfPllCtrl, CHIP_CLOCK_PLL_ENABLE | (1u << CHIP_CLOCK_PLL_DIVIDER_SHIFT) | 11u);
    EXPECT_EQ(chip_clock_intf_pll_hz(), 0u);
    chip_power_on_reset();
    EXPECT_EQ(chip_clock_core_hz(), CHIP_CLOCK_REFERENCE_HZ);
}

TEST(ChipGpio, PadLevels) {
    chip_power_on_reset();
    // Without a receiver the logic reads 0 whatever the pad does.
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 0u);
    EXPECT_TRUE(chip_gpio_level(ChipGpioDomainHp, 20));  // floating on the board's pull-up
    chip_gpio_write(ChipGpioRegHpPad, 20, CHIP_GPIO_PAD_REN);
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 1u);
    chip_gpio_write(ChipGpioRegHpPad, 20, CHIP_GPIO_PAD_REN | (2u << CHIP_GPIO_PAD_PULL_SHIFT));
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 0u);
    chip_gpio_drive(ChipGpioDomainHp, 20, true);
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 1u);
    // An output shows its own value, whatever drives the pad from outside.
    chip_gpio_write(ChipGpioRegHpPin, 20, 0);
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 0u);
    chip_gpio_write(ChipGpioRegHpPin, 20, CHIP_GPIO_PIN_OUT);
    EXPECT_EQ(chip_gpio_read(ChipGpioRegHpLevel, 20), 1u);
    // A reset returns the pin to an input without receiver; the outside drive stays.
    chip_power_on_reset();
    EXPECT_FALSE(chip_gpio_pin_state(ChipGpioDomainHp, 20).drives);
    EXPECT_TRUE(chip_gpio_pin_state(ChipGpioDomainHp, 20).driven_outside);
    chip_gpio_release(ChipGpioDomainHp, 20);
    EXPECT_FALSE(chip_gpio_pin_state(ChipGpioDomainHp, 20).driven_outside);
}

// The board-control endpoint drives contacts from its own thread: the edge must reach the CPU.
TEST(ChipGpio, EdgeDrivenFromAHostThreadRaisesTheSlotInterrupt) {
    hk_queue_record record;
    hk_queue_t raised = nullptr;
    kt::run([&] {
        chip_power_on_reset();
        raised = hk_queue_create_static(&record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
        hk_irq_set_handler(CHIP_GPIO_IRQ_HP_SLOT0 + 3, [](void* s) { hk_semaphore_give(static_cast<hk_queue_t>(s)); }, raised);
        hk_irq_set_priority(CHIP_GPIO_IRQ_HP_SLOT0 + 3, 5);
        hk_irq_enable(CHIP_GPIO_IRQ_HP_SLOT0 + 3);
        chip_gpio_write(ChipGpioRegHpPad, 50, CHIP_GPIO_PAD_REN | (1u << CHIP_GPIO_PAD_PULL_SHIFT));
        // Slot 3 watches HP 50 (port 3, pin 2) for falling edges.
        chip_gpio_write(ChipGpioRegHpSlotConfig, 3, (3u << CHIP_GPIO_SLOT_PORT_SHIFT) | 2u | CHIP_GPIO_SLOT_FALL);
        kt::spawn("test", 10, [&] {
            std::thread contact([] { chip_gpio_drive(ChipGpioDomainHp, 50, false); });
            EXPECT_TRUE(hk_semaphore_take(raised, HK_WAIT_FOREVER));
            contact.join();
            EXPECT_EQ(chip_gpio_read(ChipGpioRegHpSlotStatus, 3), 1u);
            chip_gpio_write(ChipGpioRegHpSlotStatus, 3, 1);
            // A rising edge is not watched.
            chip_gpio_drive(ChipGpioDomainHp, 50, true);
            EXPECT_EQ(chip_gpio_read(ChipGpioRegHpSlotStatus, 3), 0u);
            EXPECT_FALSE(hk_semaphore_take(raised, 5));
            chip_gpio_release(ChipGpioDomainHp, 50);
            kt::finish();
        });
    });
}

}  // namespace
