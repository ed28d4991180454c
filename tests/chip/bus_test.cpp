// The register bus as the firmware reaches it (si91x_device.h, core_cm4.h): addresses decoded onto
// the models, bus faults, the vector table, the reset request and the debugger check.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "sim/chip/chip.h"
#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_nvic.h"
#include "sim/chip/chip_pwm.h"
#include "sim/chip/chip_qei.h"
#include "sim/chip/chip_systick.h"
#include "sim/chip/chip_uart.h"
#include "si91x_device.h"
#include "tests/kernel/kernel_harness.h"

namespace {

// Runs `body` in a task on a virtual-time kernel with a freshly reset chip.
void run_task(const std::function<void()>& body) {
    // The reset comes before the kernel starts, so register values left by an earlier test do not
    // reach the body.
    chip_power_on_reset();
    kt::run([&] {
        kt::spawn("test", 10, [&] {
            body();
            kt::finish();
        });
    });
}

TEST(ChipBus, AddressesReachTheirModelsRegisters) {
    // model reads the register straight from the chip model, without going through the bus.
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t value;
        std::function<uint32_t()> model;
    };
    // Each value is one the register keeps unchanged. Indexed registers are tried at an index
    // other than 0, where a wrong spacing between them would show.
    const Case cases[] = {
        {"QSPI clock", M4CLK_BASE + M4CLK_QSPI_CLK_CONFIG, 0x2Bu, [] { return chip_clock_read(ChipClockRegQspiClkConfig); }},
        {"ULP gates", M4CLK_BASE + M4CLK_ULP_CLK_ENABLE_REG, 0x600u, [] { return chip_clock_gates(4); }},
        {"HP pad 20", GPIO_BASE + GPIO_HP_PAD_CONFIG(20), GPIO_PAD_REN, [] { return chip_gpio_read(ChipGpioRegHpPad, 20); }},
        {"ULP pin 11", GPIO_BASE + GPIO_ULP_PIN_CONFIG(11), 0x13u, [] { return chip_gpio_read(ChipGpioRegUlpPin, 11); }},
        {"ULP slot 7", GPIO_BASE + GPIO_ULP_INT_CONFIG(7), 0x105u, [] { return chip_gpio_read(ChipGpioRegUlpSlotConfig, 7); }},
        {"UULP mask", GPIO_BASE + GPIO_UULP_INT_MASK, 0x5u, [] { return chip_gpio_read(ChipGpioRegUulpIntMask, 0); }},
        {"UART1 scratch", UART1_BASE + UART_SCR, 0x5Au, [] { return chip_uart_read(ChipUartUart1, ChipUartRegScr); }},
        {"ULP UART fraction", ULP_UART_BASE + UART_DLF, 0x21u, [] { return chip_uart_read(ChipUartUlp, ChipUartRegDlf); }},
        {"DMA skip fetch", UDMA0_BASE + UDMA_SKIP_DESC_FETCH, 0x03000000u,
         [] { return uint32_t(chip_dma_read(ChipDmaRegSkipDescFetch)); }},
        {"DMA request mask", UDMA0_BASE + UDMA_CHIP_REQ_MASK, 0x0F000000u,
         [] { return uint32_t(chip_dma_read(ChipDmaRegChipReqMask)); }},
        {"PWM duty 2", MCPWM_BASE + MCPWM_DUTY(2), 1234u, [] { return chip_pwm_read(ChipPwmRegDuty, 2); }},
        {"PWM polarity", MCPWM_BASE + MCPWM_POLARITY, 3u, [] { return chip_pwm_read(ChipPwmRegPolarity, 0); }},
        {"QEI match", QEI_BASE + QEI_POSITION_MATCH, 7u, [] { return chip_qei_read(ChipQeiRegPositionMatch); }},
        {"tick reload", SysTick_BASE + 0x4u, 179999u, [] { return chip_systick_read(ChipSystickRegLoad); }},
    };
    run_task([&] {
        for(const Case& c : cases) {
            si91x_write32(c.address, c.value);
            // Reading back over the bus alone would also pass if reads and writes went to the same
            // wrong register, so the model is asked first.
            EXPECT_EQ(c.model(), c.value) << c.name;
            EXPECT_EQ(si91x_read32(c.address), c.value) << c.name;
        }
    });
}

TEST(ChipBus, CoreRegistersAndInterruptControllerFunctions) {
    run_task([] {
        NVIC_SetPriority(IRQn_Type(40), 12);
        EXPECT_EQ(chip_nvic_get_priority(40), 12u);
        EXPECT_EQ(NVIC_GetPriority(IRQn_Type(40)), 12u);
        EXPECT_EQ(NVIC->IP[40], 12u << 2);  // the level sits in the upper six bits
        // Core exceptions have negative numbers, PendSV -2 and SysTick -1, and the model takes the
        // same numbers.
        NVIC_SetPriority(PendSV_IRQn, 15);
        NVIC_SetPriority(SysTick_IRQn, 9);
        EXPECT_EQ(chip_nvic_get_priority(-2), 15u);
        EXPECT_EQ(chip_nvic_get_priority(-1), 9u);
        EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 9u);

        NVIC_EnableIRQ(IRQn_Type(70));
        EXPECT_TRUE(chip_nvic_is_enabled(70));
        EXPECT_EQ(NVIC_GetEnableIRQ(IRQn_Type(70)), 1u);
        EXPECT_EQ(NVIC->ISER[2], 1u << 6);
        NVIC_DisableIRQ(IRQn_Type(70));
        EXPECT_FALSE(chip_nvic_is_enabled(70));
        // Pending without being enabled: nothing runs.
        NVIC_SetPendingIRQ(IRQn_Type(45));
        EXPECT_EQ(NVIC_GetPendingIRQ(IRQn_Type(45)), 1u);
        NVIC_ClearPendingIRQ(IRQn_Type(45));
        EXPECT_FALSE(chip_nvic_is_pending(45));

        SCB->SHCSR |= SCB_SHCSR_BUSFAULTENA_Msk;
        // Equality, not just a set bit: after the reset no other enable may be on.
        EXPECT_EQ(chip_scb_read(ChipScbRegShcsr), SCB_SHCSR_BUSFAULTENA_Msk);
        EXPECT_EQ(uint32_t(SCB->CPUID), 0x410FC241u);
        // The upper half reads as 0xFA05, which differs from the 0x05FA key that a write must
        // carry.
        EXPECT_EQ(SCB->AIRCR & 0xFFFF0000u, 0xFA050000u);
        // The descriptor base is as wide as a pointer.
        static uint8_t table[16];
        // A pointer on the host can be wider than 32 bits, so a plain 32-bit register write could
        // cut off its upper part.
        si91x_write_address(UDMA0_BASE + UDMA_CTRL_BASE_PTR, reinterpret_cast<uintptr_t>(table));
        EXPECT_EQ(chip_dma_read(ChipDmaRegCtrlBasePtr), reinterpret_cast<uintptr_t>(table));
    });
}

// Written by the fault handler and read by the task whose access caused the fault.
std::atomic<int> bus_faults{0};
std::atomic<uintptr_t> fault_address{0};
std::atomic<uint32_t> fault_status{0};

void record_bus_fault() {
    bus_faults++;
    // The address register is only meaningful while BFARVALID is set, so it is read before the
    // flags are cleared.
    fault_address = SCB->BFAR;
    fault_status = SCB->CFSR;
    SCB->CFSR = SCB->CFSR;  // writing the flags back clears them
}

// The handlers put into the vector table are lambdas without captures, so they count in globals.
std::atomic<int> first_handler_runs{0};
std::atomic<int> second_handler_runs{0};

alignas(1024) ChipVector vectors[SI91X_VECTOR_COUNT];

TEST(ChipBus, AccessNoRegisterTakesIsABusFault) {
    // address is what the fault address register must show, so it has to match the address that
    // access uses.
    struct Case {
        const char* name;
        uint32_t address;
        std::function<void()> access;
    };
    // The last four show that being inside a known block is not enough: the index, the alignment
    // and the access width must fit too. Pin 12 is the first beyond the ULP domain, as pin 11 is
    // accepted above.
    const Case cases[] = {
        {"outside every block", 0x50000000u, [] { (void)si91x_read32(0x50000000u); }},
        {"a hole in a block", USART0_BASE + 0x30u, [] { si91x_write32(USART0_BASE + 0x30u, 1); }},
        {"a pin beyond the domain", GPIO_BASE + GPIO_ULP_PIN_CONFIG(12), [] { (void)si91x_read32(GPIO_BASE + GPIO_ULP_PIN_CONFIG(12)); }},
        {"half a word", M4CLK_BASE + 2u, [] { (void)si91x_read32(M4CLK_BASE + 2u); }},
        {"a byte of a word register", SysTick_BASE, [] { (void)si91x_read8(SysTick_BASE); }},
        {"a word of the priority bytes", NVIC_BASE + 0x300u, [] { (void)si91x_read32(NVIC_BASE + 0x300u); }},
    };
    run_task([&] {
        vectors[16 + BusFault_IRQn] = record_bus_fault;
        SCB->VTOR = reinterpret_cast<uintptr_t>(vectors);
        // Without this enable bit, a bus fault is taken as a HardFault and record_bus_fault would
        // not run.
        SCB->SHCSR |= SCB_SHCSR_BUSFAULTENA_Msk;
        for(const Case& c : cases) {
            bus_faults = 0;
            c.access();
            // The fault is precise: the handler has run once by the time the access returns, and
            // the task then carries on behind it.
            EXPECT_EQ(bus_faults, 1) << c.name;
            EXPECT_EQ(fault_address, c.address) << c.name;
            EXPECT_EQ(fault_status, SCB_CFSR_PRECISERR_Msk | SCB_CFSR_BFARVALID_Msk) << c.name;
        }
    });
    vectors[16 + BusFault_IRQn] = nullptr;
}

TEST(ChipBus, VectorTableEntriesAreReadWhenTheExceptionIsTaken) {
    run_task([] {
        vectors[16 + 40] = [] { first_handler_runs++; };
        vectors[16 + 41] = nullptr;
        SCB->VTOR = reinterpret_cast<uintptr_t>(vectors);
        EXPECT_EQ(uintptr_t(SCB->VTOR), reinterpret_cast<uintptr_t>(vectors));
        NVIC_EnableIRQ(IRQn_Type(40));
        NVIC_SetPendingIRQ(IRQn_Type(40));
        // The line is enabled, so setting it pending runs the handler before the next statement.
        EXPECT_EQ(first_handler_runs, 1);
        // The entry is changed in place without writing VTOR again, so a copy of the table made at
        // that write would still call the first handler.
        vectors[16 + 40] = [] { second_handler_runs++; };
        NVIC_SetPendingIRQ(IRQn_Type(40));
        EXPECT_EQ(first_handler_runs, 1);
        EXPECT_EQ(second_handler_runs, 1);
        // A line without an entry does nothing when raised, and takes an entry written later.
        NVIC_EnableIRQ(IRQn_Type(41));
        NVIC_SetPendingIRQ(IRQn_Type(41));
        // An exception without an entry is still taken, which clears its pending state; it does
        // not wait for a handler to appear.
        EXPECT_FALSE(chip_nvic_is_pending(41));
        vectors[16 + 41] = [] { first_handler_runs++; };
        NVIC_SetPendingIRQ(IRQn_Type(41));
        EXPECT_EQ(first_handler_runs, 2);
    });
    vectors[16 + 40] = nullptr;
    vectors[16 + 41] = nullptr;
}

TEST(ChipBus, ResetRequestNeedsTheKeyAndStopsTheCpu) {
    std::atomic<bool> after_reset{false};
    chip_power_on_reset();
    // The kernel is run directly here because the task never gets as far as finishing the run; the
    // halt hook does that instead.
    kt::run([&] {
        // The program around the chip ends the run once the CPU has stopped.
        hk_set_halt_hook([] { hk_stop(); });
        kt::spawn("test", 10, [&] {
            SCB->AIRCR = SCB_AIRCR_SYSRESETREQ_Msk;  // without the key: ignored
            EXPECT_FALSE(chip_system_reset_requested());
            NVIC_SystemReset();
            // Reached only if the CPU kept running after the reset request.
            after_reset = true;
        });
    });
    EXPECT_FALSE(after_reset);
    EXPECT_TRUE(chip_system_reset_requested());
    // The request outlasts the stopped run and is cleared only by the next power-on.
    chip_power_on_reset();
    EXPECT_FALSE(chip_system_reset_requested());
}

TEST(ChipBus, RegisterWindowsAreKeptFromOtherMappings) {
    for(uint32_t base : {USART0_BASE, UDMA0_BASE, M4CLK_BASE, GPIO_BASE, MCPWM_BASE}) {
        void* wanted = reinterpret_cast<void*>(uintptr_t(base));
        // MAP_FIXED_NOREPLACE fails when the range is already mapped, so failure is the wanted
        // result. Plain MAP_FIXED would replace the register window instead.
        void* got = mmap(wanted, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        EXPECT_EQ(got, MAP_FAILED) << std::hex << base;
        if(got != MAP_FAILED) munmap(got, 4096);
    }
}

// A process traced by another has a debugger attached: the halting-control register says so.
TEST(ChipBus, DebuggerAttachedIsTheHaltingControlRegistersDebugEnable) {
    // Holds only when the test itself is not being run under a debugger.
    EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 0u);
    // ready tells the test whether attaching worked; done tells the child that the register has
    // been read and it may leave.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0) {
        // The tracer: attaches without stopping the test, and lets go by exiting.
        char attached = ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0 ? 1 : 0;
        (void)!write(ready[1], &attached, 1);
        // The wait ends after ten seconds at the latest, so the child does not linger if the test
        // stops early.
        struct pollfd wait_done = {done[0], POLLIN, 0};
        poll(&wait_done, 1, 10000);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(0);
    }
    char attached = 0;
    ASSERT_EQ(read(ready[0], &attached, 1), 1);
    // Read before done is written, while the child is still attached.
    uint32_t while_traced = CoreDebug->DHCSR;
    (void)!write(done[1], "x", 1);
    int status = 0;
    // Once the child has been reaped its tracing is over, which the last check depends on.
    waitpid(child, &status, 0);
    for(int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The skip waits until the child is reaped and the pipes are closed, so nothing is left behind
    // on systems that forbid ptrace.
    if(!attached) GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(while_traced & CoreDebug_DHCSR_C_DEBUGEN_Msk, CoreDebug_DHCSR_C_DEBUGEN_Msk);
    EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 0u);
}

}  // namespace
