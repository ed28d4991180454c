// Board facts: heap region, pool, tracking mode, cycle counter, flash image range, boot mode,
// interrupt names and interrupt time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "sim/image/firmware_image.h"
#include "sim/image/firmware_libc.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_flash.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "targets/vesk_hal/vesk_hal_nvm.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"

namespace {

TEST(BoardMemory, HeapRegionIsTheBoardsRam) {
    const VeskHalMemoryRegion* region = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    ASSERT_NE(region, nullptr);
    // The exact size is pinned, so a change to the firmware's memory layout that moves the heap's
    // bounds shows up here.
    EXPECT_EQ(region->size_bytes, 205172u);  // the device's heap
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region->start) % 8, 0u);
    // Part of the firmware's RAM, so that a power cycle clears it.
    const char* start = static_cast<const char*>(region->start);
    EXPECT_TRUE(sim_image_contains(start));
    // The last byte is tested at size - 1, because start + size_bytes is already one past the
    // region.
    EXPECT_TRUE(sim_image_contains(start + region->size_bytes - 1));
    // The same pointer comes back for the heap id and for 0, so the heap is region 0 and its
    // descriptor is shared, not built for the call.
    EXPECT_EQ(vesk_hal_memory_get_region(0), region);
}

TEST(BoardMemory, OnlyRegionZeroExists) {
    // An unknown id ends in a firmware stop and not in a null return, so callers get no error
    // value to test.
    fw_test_expect_stop([] { vesk_hal_memory_get_region(1); }, "vesk_check failed");
}

TEST(BoardMemory, NoPoolAndNoTracking) {
    vesk_hal_memory_init();
    // Even a single byte is refused with null after init, which matches the zero free space and
    // zero largest block checked below.
    for(size_t size : {size_t(1), size_t(64), size_t(4096)}) EXPECT_EQ(vesk_hal_memory_alloc(size), nullptr);
    EXPECT_EQ(vesk_hal_memory_get_free(), 0u);
    EXPECT_EQ(vesk_hal_memory_max_pool_block(), 0u);
    EXPECT_EQ(vesk_hal_memory_get_heap_track_mode(), VeskHalMemoryHeapTrackModeNone);
}

TEST(BoardCortex, CycleCounterRunsAt180MHz) {
    fw_test_run_clean([] {
        EXPECT_EQ(vesk_hal_cpu_get_cycles_per_us(), 180u);
        uint32_t tick_before = vesk_get_tick();
        uint32_t before = vesk_hal_cpu_get_cycle_count();
        vesk_delay_ms(100);
        uint32_t after = vesk_hal_cpu_get_cycle_count();
        uint32_t ticks = vesk_get_tick() - tick_before;
        // A delay of 100 ms takes 101 ticks, so one that begins late in a tick still lasts the
        // full 100 ms.
        EXPECT_EQ(ticks, 101u);
        // The counter follows the tick: 180,000 cycles a millisecond, within one tick.
        EXPECT_GE(after - before, (ticks - 1) * 180000u);
        // With 101 ticks the bounds are 18,000,000 and 18,360,000 cycles. The unsigned subtraction
        // stays right if the 32-bit counter wraps between the two reads.
        EXPECT_LE(after - before, (ticks + 1) * 180000u);
        // It is the low half of the kernel's cycle count.
        uint32_t low = vesk_hal_cpu_get_cycle_count();
        // The low half is read first, so the kernel's count is the later one and the difference is
        // small and positive. In the other order it could wrap to a huge unsigned value and fail.
        EXPECT_LT(static_cast<uint32_t>(hk_cycles()) - low, 180000u);
    });
}

TEST(BoardCortex, CyclesPerMicrosecondFollowTheCoreClock) {
    uint32_t saved = SystemCoreClock;
    EXPECT_EQ(saved, 180000000u);
    // Just the variable changes here, not the clock hardware: 32,000,000 Hz divided by 1,000,000
    // gives 32 cycles a microsecond.
    SystemCoreClock = 32000000u;
    EXPECT_EQ(vesk_hal_cpu_get_cycles_per_us(), 32u);
    // The old value goes back before the last check, which then shows that the result is worked
    // out at the call and not kept from an earlier one.
    SystemCoreClock = saved;
    EXPECT_EQ(vesk_hal_cpu_get_cycles_per_us(), 180u);
}

TEST(BoardNvm, BootModeIsAlwaysZero) {
    EXPECT_EQ(vesk_hal_nvm_get_boot_mode(), VeskHalRtcBootModeDummy);
    EXPECT_EQ(static_cast<int>(vesk_hal_nvm_get_boot_mode()), 0);
}

TEST(BoardFlash, ImageHoldsTheFirmwaresConstantTexts) {
    EXPECT_EQ(vesk_hal_flash_get_base(), 0x08000000u);
    EXPECT_LT(vesk_hal_flash_get_image_start(), vesk_hal_flash_get_free_end_address());

    // Texts that firmware code hands out as literals.
    EXPECT_TRUE(vesk_hal_flash_is_in_image(VESK_LOG_LEVEL_DESCRIPTIONS[0].text));
    EXPECT_TRUE(vesk_hal_flash_is_in_image(vesk_thread_state_name(0)));
    EXPECT_TRUE(vesk_hal_flash_is_in_image(vesk_hal_interrupt_get_name(2)));
    // Code counts as part of the image as well as constant data, shown here with the address of
    // the function under test.
    EXPECT_TRUE(vesk_hal_flash_is_in_image(reinterpret_cast<const void*>(&vesk_hal_flash_is_in_image)));

    // Nothing built at run time: the firmware's RAM, its heap, a stack, the host's heap.
    const VeskHalMemoryRegion* heap = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    EXPECT_FALSE(vesk_hal_flash_is_in_image(heap->start));
    EXPECT_FALSE(vesk_hal_flash_is_in_image(&SystemCoreClock));
    // Initialising an array copies the literal, so this address is on the stack while the literal
    // itself stays in constant data.
    char on_stack[16] = "stack";
    EXPECT_FALSE(vesk_hal_flash_is_in_image(on_stack));
    // A hundred characters are too many for the buffer inside a std::string, so data() points to
    // the host's heap. A short text could sit in the object itself, on the stack, and repeat the
    // case above.
    std::string on_host_heap(100, 'h');
    EXPECT_FALSE(vesk_hal_flash_is_in_image(on_host_heap.data()));

    // The range is half open.
    EXPECT_TRUE(vesk_hal_flash_is_in_image(reinterpret_cast<const void*>(vesk_hal_flash_get_image_start())));
    // The end address is the first one outside, while the start address just above is still
    // inside.
    EXPECT_FALSE(vesk_hal_flash_is_in_image(reinterpret_cast<const void*>(vesk_hal_flash_get_free_end_address())));
}

TEST(BoardFlash, TextBuiltInFirmwareHeapIsOutside) {
    fw_test_run_clean([] {
        // The literal's characters are copied to the firmware's heap, and the copy is outside
        // although its text equals one in the image: the address decides, not the content.
        char* text = fw_strdup("built at run time");
        EXPECT_FALSE(vesk_hal_flash_is_in_image(text));
        fw_free(text);
    });
}

TEST(BoardInterrupt, Names) {
    struct Case {
        uint32_t exception;
        const char* name;  // null: no name
    };
    // The null rows cover gaps between named lines as well as numbers far out of range, up to
    // 0xFFFFFFFF. These must give null and not stop the firmware.
    const Case cases[] = {
        {0, nullptr},           {1, nullptr},          {2, "NMI"},           {3, "HardFault"},
        {4, "MemMgmt"},         {5, "BusFault"},       {6, "UsageFault"},    {7, nullptr},
        {10, nullptr},          {11, "SVC"},           {12, "DebugMon"},     {13, nullptr},
        {14, "PendSV"},         {15, "SysTick"},       {16, nullptr},        {16 + 1, nullptr},
        {16 + 2, "TIMER0"},     {16 + 5, "TIMER3"},    {16 + 9, nullptr},    {16 + 12, "ULPSS_UART"},
        {16 + 21, "NPSS_TO_MCU_GPIO_INTR"},            {16 + 30, nullptr},   {16 + 38, "USART0"},
        {16 + 39, "UART1"},     {16 + 40, nullptr},    {16 + 44, "SSISlave"}, {16 + 49, "QEI"},
        {16 + 52, "EGPIO_PIN_0"}, {16 + 55, "EGPIO_PIN_3"}, {16 + 59, "EGPIO_PIN_7"}, {16 + 64, "I2S0"},
        {16 + 65, nullptr},     {16 + 69, "PLL_CLOCK"}, {16 + 70, nullptr},  {16 + 74, "TASS_P2P"},
        {16 + 75, nullptr},     {1000, nullptr},       {0xFFFFFFFFu, nullptr},
    };
    for(const Case& c : cases) {
        const char* name = vesk_hal_interrupt_get_name(c.exception);
        if(c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.exception;
        } else {
            EXPECT_STREQ(name, c.name) << c.exception;
        }
    }
}

// A handler that keeps the CPU for a while counts in the interrupt time.
TEST(BoardInterrupt, TimeInHandlersIsCounted) {
    fw_test_run_clean([] {
        // Static, because the handler has no captures and still has to reach the flag. A static
        // keeps its value between runs in one process, hence the reset on the next line.
        static std::atomic<bool> ran{false};
        ran = false;
        hk_irq_set_handler(
            40,
            [](void*) {
                uint32_t start = vesk_hal_cpu_get_cycle_count();
                // Spins for 90,000 cycles, half a millisecond at 180 MHz. Comparing the difference
                // and not an end value keeps the loop right when the counter wraps.
                while(vesk_hal_cpu_get_cycle_count() - start < 90000u) {
                }
                ran = true;
            },
            nullptr);
        hk_irq_set_priority(40, 6);
        hk_irq_enable(40);
        // The baseline is read before the line is made pending, so the handler's whole run falls
        // inside the difference.
        uint32_t before = vesk_hal_interrupt_get_time_in_isr_total();
        hk_irq_set_pending(40);
        // Gives the pending interrupt chances to run. The limit of 1000 rounds turns a lost
        // interrupt into a failed assertion instead of an endless loop.
        for(int i = 0; i < 1000 && !ran; i++) hk_preempt();
        ASSERT_TRUE(ran);
        uint32_t spent = vesk_hal_interrupt_get_time_in_isr_total() - before;
        // A lower bound, because other handlers, such as the tick, may add their own time to the
        // same total.
        EXPECT_GE(spent, 90000u);
        // The total is the low 32 bits of the kernel's own count of interrupt cycles, so it wraps
        // as that count grows.
        EXPECT_EQ(vesk_hal_interrupt_get_time_in_isr_total(), static_cast<uint32_t>(hk_isr_cycles()));
        hk_irq_disable(40);
    });
}

}  // namespace
