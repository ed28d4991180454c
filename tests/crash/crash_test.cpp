// The crash routine: report text and order, origin, register capture, halt and reset branches.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/image/firmware_image.h"
#include "sim/image/firmware_libc.h"
#include "sim/kernel/host_kernel.h"
#include "targets/src/vesk_crash_handler.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_flash.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "targets/vesk_hal/vesk_hal_nvm.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"
#include "vesk/vesk.h"

// Runs firmware bodies that crash on purpose and judges what they leave behind: the log text, the
// check snapshot, the fault datum and the halt or reset request. A body goes through fw_test_run
// or, before the kernel starts, through run_before_kernel; the captured log is then cut down by
// report_of and compared by matches or read back by printed_registers. The Critical tests raise
// simulated interrupt lines around critical sections and check how often, or in which order, the
// handlers ran. Handlers and hooks report through globals and statics that outlive a run, so a
// test clears the ones it judges first.
extern "C" [[noreturn]] void fw___assert_fail(const char* assertion, const char* file, unsigned int line,
                                              const char* function);

namespace {

// The escape sequence switches the terminal to red; both closing texts below end with the sequence
// that switches it back, so a complete report leaves the colour as it was.
const char kCrashStart[] = "\r\n\033[0;31m[CRASH]";
const char kHaltText[] = "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";
const char kResetText[] = "\r\nRebooting system.\r\n\033[0m\r\n";

// The report from its first byte to the end of the log.
std::string report_of(const std::string& log) {
    // The last start mark counts, so log text ahead of the report is dropped. Without a mark the
    // result is empty, which no report pattern matches.
    size_t at = log.rfind(kCrashStart);
    return at == std::string::npos ? std::string() : log.substr(at);
}

// Report patterns: literal text, where %x stands for a lower-case hexadecimal number and %d for
// a decimal one.
const char kRegisters[] =
    "\r\n\tr0 : %x\r\n\tr1 : %x\r\n\tr2 : %x\r\n\tr3 : %x\r\n\tr4 : %x\r\n\tr5 : %x\r\n\tr6 : %x"
    "\r\n\tr7 : %x\r\n\tr8 : %x\r\n\tr9 : %x\r\n\tr10 : %x\r\n\tr11 : %x\r\n\tlr : %x";
// The values are total, free and lowest free heap, in that order. The extra line feed at the end
// precedes the line break that opens the halt or reset text.
const char kHeap[] = "\r\n\t     heap total: %d\r\n\t      heap free: %d\r\n\t heap watermark: %d\r\n\n";

// Whether `text` is exactly `pattern`; the numbers go to `values` in their order.
bool matches(const std::string& text, const std::string& pattern, std::vector<uint64_t>* values = nullptr) {
    // Two positions advance side by side, t in the text and p in the pattern. For the pattern "r0
    // : %x" and the text "r0 : 1f", the literals move both one by one, then %x takes "1f" and
    // appends 31.
    size_t t = 0;
    for(size_t p = 0; p < pattern.size(); p++) {
        // A percent sign that is not followed by x or d is compared as an ordinary character.
        if(pattern[p] == '%' && p + 1 < pattern.size() && (pattern[p + 1] == 'x' || pattern[p + 1] == 'd')) {
            bool hex = pattern[++p] == 'x';
            size_t start = t;
            // The number takes as many digits as it can, so a pattern must not put a digit, or
            // after %x a letter from a to f, directly behind a placeholder. The patterns here go
            // on with a line break.
            while(t < text.size() && (isdigit(static_cast<unsigned char>(text[t])) ||
                                      (hex && text[t] >= 'a' && text[t] <= 'f'))) {
                t++;
            }
            // A placeholder needs at least one digit. This also keeps std::stoull from being given
            // an empty string, on which it throws.
            if(t == start) return false;
            // Numbers are appended as they are met, so after a mismatch further on the vector
            // still holds the ones read so far.
            if(values) values->push_back(std::stoull(text.substr(start, t - start), nullptr, hex ? 16 : 10));
        } else {
            if(t >= text.size() || text[t] != pattern[p]) return false;
            t++;
        }
    }
    // Text left over after the pattern is a mismatch, so a report with anything added at its end
    // fails.
    return t == text.size();
}

// The register values as the report printed them.
std::vector<uint32_t> printed_registers(const std::string& report) {
    std::vector<uint32_t> values;
    // The search starts at the r0 line, so that a " : " inside the crash message is not taken for
    // a register.
    size_t at = report.find("\r\n\tr0 : ");
    if(at == std::string::npos) return values;
    // Thirteen values are r0 to r11 and then lr. A report that breaks off gives a shorter vector,
    // which the callers catch by checking the size.
    for(int i = 0; i < 13; i++) {
        at = report.find(" : ", at);
        if(at == std::string::npos) break;
        at += 3;
        // If the digits run to the end of the report, end is npos and substr simply takes the
        // rest.
        size_t end = report.find_first_not_of("0123456789abcdef", at);
        values.push_back(static_cast<uint32_t>(std::stoul(report.substr(at, end - at), nullptr, 16)));
    }
    return values;
}

int32_t wifi_srv_fails_a_check(void*) {
    // The condition is false, so the thread is meant to end here; the return only satisfies the
    // signature.
    vesk_check(1 + 1 == 3);
    return 0;
}

TEST(Crash, CheckInNamedThreadPrintsTheFullReport) {
    FwTestResult result = fw_test_run([] {
        // The thread's name is what the report must show as the origin, and its stack size is the
        // upper bound for the printed watermark below.
        VeskThread* thread = vesk_thread_alloc_ex("WifiSrv", 4096, wifi_srv_fails_a_check, nullptr);
        vesk_thread_start(thread);
        // The test body sleeps so that the new thread gets to run. The crash ends the run during
        // this delay, and the failure after it is recorded only if the system kept going.
        vesk_delay_ms(1000);
        ADD_FAILURE() << "the crash did not stop the system";
    });
    ASSERT_TRUE(result.crashed);
    std::string report = report_of(result.log);
    std::vector<uint64_t> values;
    ASSERT_TRUE(matches(report,
                        std::string(kCrashStart) + "[WifiSrv] vesk_check failed" + kRegisters +
                            "\r\n\tstack watermark: %d" + kHeap + kHaltText,
                        &values))
        << report;
    // Thirteen registers come first, so index 13 is the stack watermark and 14 to 16 are total,
    // free and lowest free heap.
    ASSERT_EQ(values.size(), 13u + 4u);
    uint64_t watermark = values[13];
    EXPECT_GT(watermark, 0u);
    EXPECT_LT(watermark, 4096u);
    // The heap is read here after the run is over, so these comparisons hold only if its counters
    // stay as they were when the report was printed.
    EXPECT_EQ(values[14], memmgr_get_total_heap());
    EXPECT_EQ(values[15], memmgr_get_free_heap());
    EXPECT_EQ(values[16], memmgr_get_minimum_free_heap());
    EXPECT_EQ(memmgr_get_total_heap(), VESK_HAL_MEMORY_HEAP_SIZE);

    // The snapshot keeps what the report printed.
    EXPECT_STREQ(__vesk_check_message, "vesk_check failed");
    std::vector<uint32_t> printed = printed_registers(report);
    ASSERT_EQ(printed.size(), VESK_CHECK_REGISTER_COUNT);
    for(uint32_t i = 0; i < VESK_CHECK_REGISTER_COUNT; i++) EXPECT_EQ(printed[i], __vesk_check_registers[i]) << i;
}

// Registers loaded with known values right before the call show up in the report unchanged.
void crash_with_known_registers() {
#if defined(__i386__)
    // ebx carries the routine's address; the message (code 2) is the pushed argument.
    void (*routine)(const char*) = __vesk_crash_implementation;
    // The argument goes on the stack as the 32-bit calling convention wants it. The registers are
    // loaded last, with nothing between them and the call that could change them, and the clobber
    // list tells the compiler which ones are overwritten.
    asm volatile(
        "pushl $2\n\t"
        "movl $0x0a0a0a0a, %%eax\n\t"
        "movl $0x0c0c0c0c, %%ecx\n\t"
        "movl $0x0d0d0d0d, %%edx\n\t"
        "movl $0x0e0e0e0e, %%esi\n\t"
        "movl $0x0f0f0f0f, %%edi\n\t"
        "call *%%ebx\n\t"
        :
        : "b"(routine)
        : "eax", "ecx", "edx", "esi", "edi", "memory");
#elif defined(__x86_64__)
    // The address is copied to r12 first, because r12 is not among the registers compared and so
    // can carry it through the loads. The clobber list keeps the compiler from placing the operand
    // in a register that is overwritten before the copy is used. The message code 2 travels in
    // rdi, the first argument register, and therefore shows up as r5.
    void (*routine)(const char*) = __vesk_crash_implementation;
    asm volatile(
        "movq %0, %%r12\n\t"
        "movq $0x0a0a0a0a, %%rax\n\t"
        "movq $0x0b0b0b0b, %%rbx\n\t"
        "movq $0x0c0c0c0c, %%rcx\n\t"
        "movq $0x0d0d0d0d, %%rdx\n\t"
        "movq $0x0e0e0e0e, %%rsi\n\t"
        "movq $2, %%rdi\n\t"
        "movq $0x18181818, %%r8\n\t"
        "movq $0x19191919, %%r9\n\t"
        "movq $0x1a1a1a1a, %%r10\n\t"
        "movq $0x1b1b1b1b, %%r11\n\t"
        "call *%%r12\n\t"
        :
        : "r"(routine)
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "memory");
#endif
    // Control must not come back from the call: on the 32-bit side the pushed argument is never
    // popped, and the loaded registers are not restored.
    __builtin_unreachable();
}

TEST(Crash, RegistersAreTheCallersAtTheCall) {
    FwTestResult result = fw_test_run([] { crash_with_known_registers(); });
    ASSERT_TRUE(result.crashed);
    std::string report = report_of(result.log);
    // The message code 2 has to come out as the text of a failed check; [Test] is the origin
    // printed for the thread that runs a test body.
    EXPECT_NE(report.find("[Test] vesk_check failed"), std::string::npos) << report;
    std::vector<uint32_t> r = printed_registers(report);
    ASSERT_EQ(r.size(), 13u) << report;
#if defined(__i386__)
    EXPECT_EQ(r[0], 0x0a0a0a0au);
    // The routine's address was in ebx at the call, so r1 has to print it.
    EXPECT_EQ(r[1], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&__vesk_crash_implementation)));
    EXPECT_EQ(r[2], 0x0c0c0c0cu);
    EXPECT_EQ(r[3], 0x0d0d0d0du);
    EXPECT_EQ(r[4], 0x0e0e0e0eu);
    EXPECT_EQ(r[5], 0x0f0f0f0fu);
    EXPECT_EQ(r[7] % 4, 0u);  // the stack pointer at the call, after the pushed argument
    EXPECT_EQ(r[9], 0u);
    EXPECT_EQ(r[10], 0u);
    EXPECT_EQ(r[11], 0u);
    // The last value is the return address of the call, which has to lie in the firmware image.
    EXPECT_TRUE(vesk_hal_flash_is_in_image(reinterpret_cast<const void*>(static_cast<uintptr_t>(r[12]))));
#elif defined(__x86_64__)
    const uint32_t expected[12] = {0x0a0a0a0a, 0x0b0b0b0b, 0x0c0c0c0c, 0x0d0d0d0d, 0x0e0e0e0e, 2, 0, 0,
                                   0x18181818, 0x19191919, 0x1a1a1a1a, 0x1b1b1b1b};
    for(int i = 0; i < 12; i++) {
        if(i == 6 || i == 7) continue;  // rbp and rsp are the caller's own
        EXPECT_EQ(r[i], expected[i]) << "r" << i;
    }
    EXPECT_EQ(r[7] % 8, 0u);
#endif
}

TEST(Crash, MessageTexts) {
    struct Case {
        void (*crash)();
        const char* text;
    };
    // The lambdas capture nothing, so they convert to the plain function pointers of Case. A crash
    // without a message must print the default text "Fatal Error".
    const Case cases[] = {
        {[] { vesk_crash(); }, "Fatal Error"},
        {[] { vesk_assert(false); }, "vesk_assert failed"},
        {[] { vesk_check(false); }, "vesk_check failed"},
        {[] { vesk_crash("Kernel is Dead"); }, "Kernel is Dead"},
        {[] { fw_abort(); }, "AbortHandler"},
        {[] { fw___assert_fail("count > 1", "file.cpp", 12, "function"); }, "count > 1"},
    };
    for(const Case& c : cases) {
        FwTestResult result = fw_test_run([&] { c.crash(); });
        ASSERT_TRUE(result.crashed) << c.text;
        std::string report = report_of(result.log);
        // rfind with position 0 looks only at the start, so a result of 0 means that the report
        // begins with this text. The pattern runs on into the r0 line, so nothing may follow the
        // message.
        EXPECT_EQ(report.rfind(std::string(kCrashStart) + "[Test] " + c.text + "\r\n\tr0 : ", 0), 0u) << report;
        // The assertion handler is given a file name and a line, but only the expression may
        // appear in the report.
        EXPECT_EQ(report.find("file.cpp"), std::string::npos) << report;
        EXPECT_STREQ(__vesk_check_message, c.text);
    }
}

// Interrupt line 40 has no name (exception 56 is printed as a number); line 38 is the USART0.
TEST(Crash, FromAnInterrupt) {
    struct Case {
        int irqn;
        const char* origin;
    };
    // The exception number is the line plus 16: 40 + 16 = 56, printed as a number, while 38 + 16 =
    // 54 has a name.
    const Case cases[] = {{40, "[ISR 56] "}, {38, "[ISR USART0] "}};
    for(const Case& c : cases) {
        FwTestResult result = fw_test_run([&] {
            hk_irq_set_handler(c.irqn, [](void*) { vesk_crash("in the handler"); }, nullptr);
            hk_irq_set_priority(c.irqn, 6);
            hk_irq_enable(c.irqn);
            hk_irq_set_pending(c.irqn);
            vesk_delay_ms(100);
            ADD_FAILURE() << "the crash did not stop the system";
        });
        ASSERT_TRUE(result.crashed) << c.origin;
        std::string report = report_of(result.log);
        // The pattern goes straight from the registers to the heap: a report from an interrupt has
        // no stack watermark line.
        EXPECT_TRUE(matches(report, std::string(kCrashStart) + c.origin + "in the handler" + kRegisters + kHeap +
                                        kHaltText))
            << report;
        EXPECT_EQ(report.find("stack watermark"), std::string::npos);
    }
}

// The report goes out even when interrupts were already disabled by the crashing thread.
TEST(Crash, WithInterruptsDisabled) {
    FwTestResult result = fw_test_run([] {
        hk_irq_disable_all();
        vesk_crash("masked");
    });
    ASSERT_TRUE(result.crashed);
    EXPECT_EQ(report_of(result.log).rfind(std::string(kCrashStart) + "[Test] masked\r\n", 0), 0u) << result.log;
}

// A thread that is in the middle of logging holds the log: the report is not delivered.
TEST(Crash, ReportDroppedWhileAThreadHoldsTheLog) {
    FwTestResult result = fw_test_run([] {
        auto crash_inside = [](const uint8_t* data, size_t size, void*) {
            // The comparison goes by size, without relying on a terminator. Only this exact text
            // crashes, so other log output passes through the handler unharmed.
            if(std::string(reinterpret_cast<const char*>(data), size) == "trigger") vesk_crash("inside");
        };
        // The handler runs while the log is delivering the text, which is how the crash comes to
        // happen with the log still held by the same thread.
        vesk_log_add_handler(VeskLogHandler{crash_inside, nullptr});
        vesk_log_puts("trigger");
    });
    // Losing the report must not keep the system from stopping.
    ASSERT_TRUE(result.crashed);
    EXPECT_EQ(result.log.find("[CRASH]"), std::string::npos) << result.log;
}

// A board that asks for a reset: the fault datum and the texts of the reset branch.
std::atomic<uintptr_t> recorded_fault_data{0};
std::atomic<int> crash_handler_calls{0};

// Must run before the crash. The override answers true, which selects the reset branch, and the
// store catches the datum in a variable where the test can read it later.
void play_resetting_board() {
    vesk_crash_handler_set_override([](bool) {
        crash_handler_calls++;
        return true;
    });
    vesk_hal_nvm_set_fault_store([](uintptr_t datum) { recorded_fault_data = datum; });
}

TEST(Crash, ResetWithTextInRamRecordsCheckSerialLogs) {
    recorded_fault_data = 0;
    crash_handler_calls = 0;
    std::atomic<uintptr_t> message{0};
    FwTestResult result = fw_test_run([&] {
        play_resetting_board();
        // The text is composed in heap memory, so its address lies outside the image. The report
        // can still print it, but the fault datum has to point to a fixed text in the image
        // instead.
        char* text = static_cast<char*>(fw_malloc(32));
        fw_snprintf(text, 32, "lost %d", 7);
        message = reinterpret_cast<uintptr_t>(text);
        vesk_crash(text);
    });
    ASSERT_TRUE(result.crashed);
    EXPECT_EQ(crash_handler_calls, 1);
    std::string report = report_of(result.log);
    EXPECT_TRUE(matches(report, std::string(kCrashStart) + "[Test] lost 7" + kRegisters + "\r\n\tstack watermark: %d" +
                                    kHeap + kResetText))
        << report;
    EXPECT_EQ(report.find("System halted"), std::string::npos);
    EXPECT_TRUE(chip_system_reset_requested());
    // The datum is used as a string pointer below, so the test stops here if nothing was recorded.
    ASSERT_NE(recorded_fault_data.load(), 0u);
    EXPECT_NE(recorded_fault_data.load(), message.load());
    EXPECT_STREQ(reinterpret_cast<const char*>(recorded_fault_data.load()), "Check serial logs");
    EXPECT_TRUE(vesk_hal_flash_is_in_image(reinterpret_cast<const void*>(recorded_fault_data.load())));
}

TEST(Crash, ResetWithTextInImageRecordsTheText) {
    struct Case {
        void (*crash)();
        const char* text;
    };
    const Case cases[] = {
        {[] { vesk_crash("Kernel is Dead"); }, "Kernel is Dead"},
        {[] { vesk_check(false); }, "vesk_check failed"},
    };
    for(const Case& c : cases) {
        // Cleared in each round, so that the pointer recorded by the previous case cannot pass for
        // this one.
        recorded_fault_data = 0;
        FwTestResult result = fw_test_run([&] {
            play_resetting_board();
            c.crash();
        });
        ASSERT_TRUE(result.crashed);
        // This compares addresses, not characters: the message pointer itself must be recorded.
        // The next line compares the text.
        EXPECT_EQ(reinterpret_cast<const char*>(recorded_fault_data.load()), __vesk_check_message);
        EXPECT_STREQ(reinterpret_cast<const char*>(recorded_fault_data.load()), c.text);
        EXPECT_NE(result.log.find(kResetText), std::string::npos) << result.log;
    }
}

TEST(Crash, BoardHaltsWithoutOverride) {
    FwTestResult result = fw_test_run([] {
        // With no override installed, the answer is false for either argument, and the crash that
        // follows takes the halt branch.
        EXPECT_FALSE(vesk_crash_handler(false));
        EXPECT_FALSE(vesk_crash_handler(true));
        vesk_crash("halt");
    });
    ASSERT_TRUE(result.crashed);
    EXPECT_FALSE(chip_system_reset_requested());
    EXPECT_NE(result.log.find(kHaltText), std::string::npos);
}

// Main code before the kernel: its own small run of the firmware, since the test harness starts
// the kernel before the test body runs.
struct EarlyRun {
    std::string log;
    bool halted = false;
    std::function<void()> body;
};

// The halt hook captures nothing, so it finds the current run through this pointer. It is set only
// while run_before_kernel is at work, which allows one such run at a time.
EarlyRun* early_run = nullptr;

void early_capture(const uint8_t* data, size_t size, void* context) {
    static_cast<EarlyRun*>(context)->log.append(reinterpret_cast<const char*>(data), size);
}

void early_main(void* context) {
    EarlyRun* run = static_cast<EarlyRun*>(context);
    // The order matters to the tests: the capture handler is in place before the body runs, so
    // that a crash in the body is logged into the run.
    vesk_init();
    vesk_log_add_handler(VeskLogHandler{early_capture, run});
    run->body();
}

EarlyRun run_before_kernel(std::function<void()> body) {
    EarlyRun run;
    run.body = std::move(body);
    early_run = &run;
    sim_image_reset();
    HkConfig config{HkClockVirtual};
    hk_init(&config);
    // The hook marks the run as halted and stops the simulated kernel. A body that returns
    // normally leaves halted false, which is how the callers tell the two endings apart.
    hk_set_halt_hook([] {
        early_run->halted = true;
        hk_stop();
    });
    std::thread cpu([&] { hk_run_main(early_main, &run); });
    // Joining before the run is returned makes the plain fields log and halted readable without
    // further locking.
    cpu.join();
    hk_shutdown();
    early_run = nullptr;
    return run;
}

TEST(Crash, BeforeAnyThreadTheOriginIsMain) {
    EarlyRun run = run_before_kernel([] { vesk_check(false); });
    ASSERT_TRUE(run.halted);
    // The origin is [main], and as in an interrupt the stack watermark line is absent.
    EXPECT_TRUE(matches(report_of(run.log),
                        std::string(kCrashStart) + "[main] vesk_check failed" + kRegisters + kHeap + kHaltText))
        << run.log;
}

// Before the kernel runs a critical section disables interrupts.
TEST(Critical, BeforeTheKernelDisablesInterrupts) {
    // Each flag starts as the opposite of what is expected, so a body that never ran fails the
    // test.
    std::atomic<bool> disabled_inside{false}, enabled_after{false}, from_isr{true}, kernel_running{true};
    EarlyRun run = run_before_kernel([&] {
        VESK_CRITICAL_ENTER();
        disabled_inside = hk_irq_all_disabled();
        from_isr = __vesk_critical_info.from_isr;
        kernel_running = __vesk_critical_info.kernel_running;
        VESK_CRITICAL_EXIT();
        enabled_after = !hk_irq_all_disabled();
    });
    EXPECT_FALSE(run.halted) << run.log;
    EXPECT_TRUE(disabled_inside);
    EXPECT_TRUE(enabled_after);
    EXPECT_FALSE(from_isr);
    EXPECT_FALSE(kernel_running);
}

// Shared by two tests, which both set it to zero before they use the line.
std::atomic<int> line_runs{0};

void count_line(void*) {
    line_runs++;
}

// Gives a pending interrupt every chance to be delivered.
void preemption_points() {
    for(int i = 0; i < 200; i++) hk_preempt();
}

TEST(Critical, HoldsOffAnInterruptInAThread) {
    fw_test_run_clean([] {
        line_runs = 0;
        hk_irq_set_handler(41, count_line, nullptr);
        hk_irq_set_priority(41, 10);
        hk_irq_enable(41);

        // Without a critical section the line is taken at once: the check below can fail.
        hk_irq_set_pending(41);
        preemption_points();
        ASSERT_EQ(line_runs, 1);

        // The count goes 1, 1, 2: the line raised inside the section stays pending through the
        // preemption points and is taken once the outer section is left.
        VESK_CRITICAL_ENTER();
        EXPECT_FALSE(__vesk_critical_info.from_isr);
        EXPECT_TRUE(__vesk_critical_info.kernel_running);
        hk_irq_set_pending(41);
        preemption_points();
        EXPECT_EQ(line_runs, 1);
        {
            // Nested: leaving the inner section keeps the outer one.
            VESK_CRITICAL_ENTER();
            VESK_CRITICAL_EXIT();
        }
        preemption_points();
        EXPECT_EQ(line_runs, 1);
        VESK_CRITICAL_EXIT();
        preemption_points();
        EXPECT_EQ(line_runs, 2);
        hk_irq_disable(41);
    });
}

// With the scheduler suspended (as the heap suspends it) the section disables interrupts, as
// before the kernel runs, and holds off even a line above the kernel's system-call level; a
// section nested inside it, and the kernel calls the runtime makes inside sections, work.
TEST(Critical, WithTheSchedulerSuspendedDisablesInterrupts) {
    fw_test_run_clean([] {
        line_runs = 0;
        hk_irq_set_handler(41, count_line, nullptr);
        hk_irq_set_priority(41, 2);  // above the system-call level: the kernel's section lets it in
        hk_irq_enable(41);
        VeskEventFlag* flag = vesk_event_flag_alloc();

        // The result 0 is the earlier, unlocked state; the same value is given back to
        // vesk_kernel_restore_lock below.
        ASSERT_EQ(vesk_kernel_lock(), 0);
        {
            VESK_CRITICAL_ENTER();
            EXPECT_FALSE(__vesk_critical_info.from_isr);
            // The kernel has started, but with its scheduler suspended it counts as not running,
            // and so the section disables interrupts.
            EXPECT_FALSE(__vesk_critical_info.kernel_running);
            EXPECT_TRUE(hk_irq_all_disabled());
            hk_irq_set_pending(41);
            preemption_points();
            EXPECT_EQ(line_runs, 0);
            {
                VESK_CRITICAL_ENTER();
                // The inner section finds interrupts already disabled and takes that for interrupt
                // context, although this is a thread.
                EXPECT_TRUE(__vesk_critical_info.from_isr);
                VESK_CRITICAL_EXIT();
            }
            EXPECT_TRUE(hk_irq_all_disabled());
            EXPECT_EQ(vesk_event_flag_set(flag, 1), 1u);
            preemption_points();
            EXPECT_EQ(line_runs, 0);
            VESK_CRITICAL_EXIT();
        }
        EXPECT_FALSE(hk_irq_all_disabled());
        preemption_points();
        // The line is delivered as soon as interrupts are enabled again, while the scheduler is
        // still suspended.
        EXPECT_EQ(line_runs, 1);
        EXPECT_EQ(vesk_kernel_restore_lock(0), 0);
        EXPECT_EQ(vesk_event_flag_get(flag), 1u);
        vesk_event_flag_free(flag);
        hk_irq_disable(41);
    });
}

// Inside a low-priority handler a critical section holds off a higher-priority line, which would
// otherwise nest at once.
TEST(Critical, HoldsOffAnInterruptInAnInterrupt) {
    struct Case {
        bool critical;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {false, {"low start", "high", "low end"}},
        {true, {"low start", "low leaves", "high", "low end"}},
    };
    for(const Case& c : cases) {
        // Static, because the interrupt handlers below are lambdas without captures. They keep
        // their values between the rounds, hence the resets that follow.
        static std::vector<std::string> order;
        static bool use_critical;
        static bool from_isr;
        order.clear();
        use_critical = c.critical;
        from_isr = false;
        fw_test_run_clean([] {
            hk_irq_set_handler(41, [](void*) { order.push_back("high"); }, nullptr);
            hk_irq_set_priority(41, 10);
            hk_irq_enable(41);
            hk_irq_set_handler(
                42,
                [](void*) {
                    order.push_back("low start");
                    if(use_critical) {
                        VESK_CRITICAL_ENTER();
                        from_isr = __vesk_critical_info.from_isr;
                        hk_irq_set_pending(41);
                        preemption_points();
                        // Recorded before the section is left, because the held-off line may be
                        // taken during the exit itself.
                        order.push_back("low leaves");
                        VESK_CRITICAL_EXIT();
                    } else {
                        hk_irq_set_pending(41);
                    }
                    preemption_points();
                    order.push_back("low end");
                },
                nullptr);
            hk_irq_set_priority(42, 20);
            hk_irq_enable(42);
            hk_irq_set_pending(42);
            preemption_points();
            vesk_delay_ms(2);
            hk_irq_disable(41);
            hk_irq_disable(42);
        });
        EXPECT_EQ(order, c.order) << "critical " << c.critical;
        // The flag is written only in the critical branch, so it must be true in the second case
        // and stay false in the first.
        EXPECT_EQ(from_isr, c.critical);
    }
}

}  // namespace
