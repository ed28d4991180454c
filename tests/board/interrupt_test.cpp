// The interrupt layer: installable routines, priorities, the time they take, fault reports.
#include <gtest/gtest.h>

#include <string>

#include "si91x_device.h"
#include "sim/chip/chip_nvic.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"
#include "vesk/core/vesk_log.h"

namespace {

// Checks how interrupt routines are installed, ranked, timed and removed, and what is printed when
// a fault stops the board. Each test hands a body to board_run; the body calls board_early first
// and then works on the simulated interrupt controller and fault registers. Registers and counters
// are checked inside the body, while a stop or a crash report is judged afterwards from the
// returned FwTestResult. The tests share spin_routine as their routine and routine_runs as its
// count, so a test that reads the count sets it to 0 first. The misuse and fault tables take one
// board_run per entry, since each entry is expected to end its run.
int routine_runs;

// The context must point to a uint32_t that is still alive when the interrupt fires. Tests that
// pass a null context expect the board to stop before this routine is ever called.
void spin_routine(void* context) {
    routine_runs++;
    uint32_t cycles = *static_cast<uint32_t*>(context);
    uint32_t start = vesk_hal_cpu_get_cycle_count();
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 the
    // difference is 0x20, so 32 cycles have passed.
    while(vesk_hal_cpu_get_cycle_count() - start < cycles) {
    }
}

TEST(BoardInterrupt, InstalledRoutineRunsAndItsCyclesAreCounted) {
    FwTestResult result = board_run([] {
        board_early();
        vesk_hal_interrupt_init();
        routine_runs = 0;
        static uint32_t cycles = 90000;
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdTimer2, spin_routine, &cycles);
        EXPECT_EQ(chip_nvic_get_priority(4), 10u);
        EXPECT_TRUE(chip_nvic_is_enabled(4));
        // Both totals keep running, so they are read before the interrupt and only the differences
        // are compared.
        uint32_t before = vesk_hal_interrupt.time_in_isr_total;
        uint32_t all_before = vesk_hal_interrupt_get_time_in_isr_total();
        // The routine runs before this call returns, which is why its count can be checked on the
        // next line without a wait.
        chip_nvic_set_pending(4);
        EXPECT_EQ(routine_runs, 1);
        uint32_t spent = vesk_hal_interrupt.time_in_isr_total - before;
        // The routine cannot return before 90,000 cycles have passed. The upper bound leaves less
        // than 10,000 for entry, exit and the last pass of its loop.
        EXPECT_GE(spent, 90000u);
        EXPECT_LT(spent, 100000u);
        // The getter's total holds the routine's time as well.
        EXPECT_GE(vesk_hal_interrupt_get_time_in_isr_total() - all_before, spent);
        // A null routine means removal: the line is disabled and the table entry is emptied.
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdTimer2, nullptr, nullptr);
        EXPECT_FALSE(chip_nvic_is_enabled(4));
        EXPECT_EQ(vesk_hal_interrupt.isr[VeskHalInterruptIdTimer2].isr, nullptr);
    });
    expect_clean(result);
}

// The hardware number falls as the priority rises, because the interrupt controller treats lower
// numbers as more urgent. By the rule in the name, 13 comes from priority -3, 7 from 3 and 4 from
// 6.
TEST(BoardInterrupt, PrioritiesMapToTenMinusThePriority) {
    FwTestResult result = board_run([] {
        board_early();
        struct Case {
            VeskHalInterruptId id;
            VeskHalInterruptPriority priority;
            uint8_t hardware;
        };
        const Case cases[] = {
            {VeskHalInterruptIdTimer0, VeskHalInterruptPriorityLowest, 13},
            {VeskHalInterruptIdTimer1, VeskHalInterruptPriorityHighest, 7},
            {VeskHalInterruptIdTimer3, VeskHalInterruptPriorityKamiSama, 4},
            {VeskHalInterruptIdQEI, VeskHalInterruptPriorityNormal, 10},
        };
        static uint32_t cycles = 1;
        for(const Case& c : cases) {
            // Each case has an id of its own, since installing on an occupied id stops the board.
            vesk_hal_interrupt_set_isr_ex(c.id, c.priority, spin_routine, &cycles);
            EXPECT_EQ(chip_nvic_get_priority(vesk_hal_interrupt_irqn[c.id]), c.hardware) << c.id;
        }
        EXPECT_EQ(vesk_hal_interrupt_irqn[VeskHalInterruptIdQEI], 49);
    });
    expect_clean(result);
}

TEST(BoardInterrupt, RemovingFreesTheIdForAnotherRoutine) {
    FwTestResult result = board_run([] {
        board_early();
        static uint32_t cycles = 1;
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdQEI, spin_routine, &cycles);
        // Without this removal the next line would be a second install on the same id, which
        // MisuseStops shows to be fatal.
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdQEI, nullptr, nullptr);
        vesk_hal_interrupt_set_isr(VeskHalInterruptIdQEI, spin_routine, &cycles);
        routine_runs = 0;
        chip_nvic_set_pending(49);
        EXPECT_EQ(routine_runs, 1);
    });
    expect_clean(result);
}

TEST(BoardInterrupt, MisuseStops) {
    struct Case {
        const char* name;
        void (*body)();
    };
    // Priorities 4 and -4 lie one step outside the range from -3 to 3. The contexts may be null
    // because no routine gets to run.
    const Case cases[] = {
        {"installing twice",
         [] {
             static uint32_t cycles = 1;
             vesk_hal_interrupt_set_isr(VeskHalInterruptIdTimer0, spin_routine, &cycles);
             vesk_hal_interrupt_set_isr(VeskHalInterruptIdTimer0, spin_routine, &cycles);
         }},
        {"id out of range", [] { vesk_hal_interrupt_set_isr(VeskHalInterruptIdMax, spin_routine, nullptr); }},
        {"priority 4",
         [] { vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdTimer0, VeskHalInterruptPriority(4), spin_routine, nullptr); }},
        {"priority -4",
         [] { vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdTimer0, VeskHalInterruptPriority(-4), spin_routine, nullptr); }},
        {"interrupt without a routine",
         [] {
             // Enabling the line directly bypasses the install call, so the interrupt arrives with
             // nothing in its table entry.
             chip_nvic_enable_irq(3);
             chip_nvic_set_pending(3);
         }},
    };
    for(const Case& c : cases) {
        // The lambda captures nothing, so it cannot see the loop variable; a static pointer
        // carries the current case into it.
        static const Case* current;
        current = &c;
        FwTestResult result = board_run([] {
            board_early();
            current->body();
        });
        expect_stop(result, "vesk_check failed", c.name);
    }
}

// Cortex-M system exceptions have negative numbers. Pend service at the least urgent level lets a
// task switch wait until other interrupts are done.
TEST(BoardInterrupt, InitSetsSystemPrioritiesAndFaultEnables) {
    FwTestResult result = board_run([] {
        board_early();
        vesk_hal_interrupt_init();
        EXPECT_EQ(chip_nvic_get_priority(-5), 0u);   // supervisor call
        EXPECT_EQ(chip_nvic_get_priority(-2), 15u);  // pend service
        uintptr_t enables = CHIP_SCB_SHCSR_MEMFAULTENA | CHIP_SCB_SHCSR_BUSFAULTENA | CHIP_SCB_SHCSR_USGFAULTENA;
        // Comparing with the whole mask demands all three enable bits; a test for non-zero would
        // pass with just one.
        EXPECT_EQ(chip_scb_read(ChipScbRegShcsr) & enables, enables);
    });
    expect_clean(result);
    EXPECT_TRUE(log_has(result.log, "[VeskHalInterrupt] \033[0mInit OK")) << result.log;
}

struct FaultCase {
    const char* name;
    uint32_t exception;
    // Status bits to set along with the exception; the report's list of reasons is derived from
    // them.
    uint32_t flags;
    // When false, the address field carries no meaning and the expected report prints no address.
    bool address_valid;
    uintptr_t address;
    bool enable_faults;
    const char* output;  // written before the crash report
    const char* report;  // the crash report's origin and message
};

// The two data access cases mark a boundary: 0xFFFFF is still reported as a null pointer, 0x100000
// already as a protected region. Reasons are printed from the highest status bit to the lowest,
// whatever order the flags are combined in here.
const FaultCase kFaults[] = {
    {"NMI", CHIP_EXCEPTION_NMI, 0, false, 0, true, "", "[ISR NMI] NMIHandler"},
    {"hard fault", CHIP_EXCEPTION_HARD_FAULT, 0, false, 0, true, "", "[ISR HardFault] HardFault"},
    {"null read", CHIP_EXCEPTION_MEM_MANAGE, CHIP_SCB_CFSR_DACCVIOL, true, 0xFFFFF, true, "",
     "[ISR MemMgmt] NULL pointer dereference"},
    {"protected region", CHIP_EXCEPTION_MEM_MANAGE, CHIP_SCB_CFSR_DACCVIOL, true, 0x100000, true, "",
     "[ISR MemMgmt] MPU fault, possibly stack overflow"},
    {"stacking", CHIP_EXCEPTION_MEM_MANAGE, CHIP_SCB_CFSR_MSTKERR, false, 0, true, "",
     "[ISR MemMgmt] MemManage fault, possibly stack overflow"},
    {"other memory fault", CHIP_EXCEPTION_MEM_MANAGE, CHIP_SCB_CFSR_IACCVIOL, false, 0, true, "", "[ISR MemMgmt] MemManage"},
    {"bus fault at 0", CHIP_EXCEPTION_BUS_FAULT, CHIP_SCB_CFSR_PRECISERR | CHIP_SCB_CFSR_STKERR, true, 0, true,
     "\r\n\033[0;31mBus fault:\r\n - stacking for exception entry\r\n - precise data access\r\n -- at 0x00000000\r\n"
     " -- NULL pointer dereference\033[0m\r\n",
     "[ISR BusFault] BusFault"},
    {"bus fault, every flag", CHIP_EXCEPTION_BUS_FAULT,
     CHIP_SCB_CFSR_IBUSERR | CHIP_SCB_CFSR_PRECISERR | CHIP_SCB_CFSR_IMPRECISERR | CHIP_SCB_CFSR_UNSTKERR |
         CHIP_SCB_CFSR_STKERR | CHIP_SCB_CFSR_LSPERR,
     true, 0x2000ABCD, true,
     "\r\n\033[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n"
     " - unstacking for exception return\r\n - imprecise data access\r\n - precise data access\r\n - instruction\r\n"
     " -- at 0x2000abcd\r\n\033[0m\r\n",
     "[ISR BusFault] BusFault"},
    {"imprecise bus fault", CHIP_EXCEPTION_BUS_FAULT, CHIP_SCB_CFSR_IMPRECISERR, false, 0, true,
     "\r\n\033[0;31mBus fault:\r\n - imprecise data access\r\n\033[0m\r\n", "[ISR BusFault] BusFault"},
    {"usage fault", CHIP_EXCEPTION_USAGE_FAULT,
     CHIP_SCB_CFSR_UNDEFINSTR | CHIP_SCB_CFSR_INVSTATE | CHIP_SCB_CFSR_INVPC | CHIP_SCB_CFSR_NOCP |
         CHIP_SCB_CFSR_UNALIGNED | CHIP_SCB_CFSR_DIVBYZERO,
     false, 0, true,
     "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n - no coprocessor\r\n - invalid PC\r\n"
     " - invalid state\r\n - undefined instruction\r\npossible stack overflow\r\n\033[0m",
     "[ISR UsageFault] UsageFault"},
    // Before the fault exceptions are enabled, a usage fault escalates to a hard fault.
    {"usage fault not enabled", CHIP_EXCEPTION_USAGE_FAULT, CHIP_SCB_CFSR_DIVBYZERO, false, 0, false, "",
     "[ISR HardFault] HardFault"},
};

TEST(BoardInterrupt, FaultHandlersReportAndStop) {
    for(const FaultCase& c : kFaults) {
        static const FaultCase* current;
        current = &c;
        FwTestResult result = board_run([] {
            board_early();
            if(current->enable_faults) vesk_hal_interrupt_init();
            // Marks where the fault begins. The expected text starts with this marker, so a stray
            // character between it and the report fails the test.
            vesk_log_puts("<fault>");
            chip_scb_raise_fault(current->exception, current->flags, current->address_valid, current->address);
        });
        EXPECT_TRUE(result.crashed) << c.name;
        std::string expected = std::string("<fault>") + c.output + "\r\n\033[0;31m[CRASH]" + c.report;
        EXPECT_TRUE(log_has(result.log, expected)) << c.name << ":\n" << result.log;
    }
}

// A register access where the chip has no register ends in the board's bus fault report.
TEST(BoardInterrupt, AccessWithoutARegisterIsReportedAsABusFault) {
    // Here the fault comes from a real register read instead of being raised by hand, so the
    // exception, its flag and the address must all come from the access itself. The address is far
    // from 0, so no null pointer line is expected.
    FwTestResult result = board_run([] {
        board_early();
        vesk_hal_interrupt_init();
        vesk_log_puts("<access>");
        (void)si91x_read32(0x50000010u);
    });
    EXPECT_TRUE(result.crashed);
    EXPECT_TRUE(log_has(result.log,
                        "<access>\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x50000010\r\n"
                        "\033[0m\r\n\r\n\033[0;31m[CRASH][ISR BusFault] BusFault"))
        << result.log;
}

}  // namespace
