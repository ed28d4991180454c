// Threads: life cycle, reclaimer, setters and their checks, standard I/O, flags, appid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/image/firmware_libc.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/isr_call.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

// Ends at once with a value other than 0, so a matching return code shows that the body's own
// result was kept and not some default.
int32_t return_seven(void*) {
    return 7;
}

// Tells which thread a callback runs in. Both pointers are tested before the string is built,
// since a std::string must not be made from null. The two placeholders keep "no current thread"
// apart from "a thread without a name".
std::string current_name() {
    VeskThread* thread = vesk_thread_get_current();
    if(thread == nullptr) return "(none)";
    const char* name = vesk_thread_get_name(thread);
    return name ? name : "(unnamed)";
}

// Pairs a state change with the name of the thread that ran the callback. The name is copied into
// a string, so the record can still be read after that thread has been freed.
struct StateRecord {
    VeskThreadState state;
    std::string where;
};

// The context must point to a vector of StateRecord that lives as long as callbacks can come. The
// name is looked up at the moment of the call, which is what shows the calling thread; the thread
// passed in is ignored.
void record_state(VeskThread*, VeskThreadState state, void* context) {
    static_cast<std::vector<StateRecord>*>(context)->push_back({state, current_name()});
}

TEST(Thread, StackSizeLimits) {
    // The largest valid size passes the checks but is more than the whole heap: the stop then
    // comes from the allocator, not from the size check.
    struct Case {
        uint32_t size;
        const char* stop;  // null: accepted
    };
    // 262144 is 0x40000, the first size over the limit, and 262140 is the multiple of 4 just below
    // it. 1026 is 4 * 256 + 2, so it fails for its alignment alone. 4 is the smallest size
    // accepted here.
    const Case cases[] = {{0, "vesk_check failed"},
                          {262144, "vesk_check failed"},
                          {1026, "vesk_check failed"},
                          {262140, "out of memory"},
                          {4, nullptr},
                          {8192, nullptr}};
    for(const Case& c : cases) {
        // Each size gets a run of its own, because a stop ends the run it happens in.
        FwTestResult result = fw_test_run([&] {
            VeskThread* thread = vesk_thread_alloc();
            vesk_thread_set_stack_size(thread, c.size);
            // Reached only when the size was accepted. It also shows that a thread which was never
            // started can be freed.
            vesk_thread_free(thread);
        });
        // The stop text doubles as the expected outcome: null means the run must end without a
        // crash. The log is searched only for the crashing rows, so sizes 4 and 8192 rest on this
        // line alone.
        EXPECT_EQ(result.crashed, c.stop != nullptr) << "stack size " << c.size;
        if(c.stop) {
            EXPECT_TRUE(log_has(result.log, c.stop)) << c.size << "\n" << result.log;
        }
    }
}

TEST(Thread, LifecycleRunsStateCallbacksWhereTheyBelong) {
    fw_test_run_clean([] {
        std::vector<StateRecord> states;
        VeskThread* thread = vesk_thread_alloc_ex("Worker", 2048, return_seven, nullptr);
        // Set before the start, while the thread is Stopped. Calling a setter such as
        // vesk_thread_set_priority on a running thread stops the system, as MisuseStopsTheSystem
        // shows.
        vesk_thread_set_state_callback(thread, record_state, &states);
        EXPECT_EQ(vesk_thread_get_state(thread), VeskThreadStateStopped);
        for(int round = 0; round < 2; round++) {  // a Stopped thread can be started again
            // The indexes below count from the start of a round. Without this the second round
            // would end with eight records, the first four of them old.
            states.clear();
            vesk_thread_start(thread);
            // The join has to come before the records are read. Nothing locks the vector, so the
            // test relies on the Stopped callback having finished when the join returns.
            EXPECT_TRUE(vesk_thread_join(thread));
            EXPECT_EQ(vesk_thread_get_return_code(thread), 7);
            // An assertion and not an expectation, because the indexing below would run past the
            // end of a shorter vector. The exact count also catches a state reported twice.
            ASSERT_EQ(states.size(), 4u);
            EXPECT_EQ(states[0].state, VeskThreadStateStarting);
            EXPECT_EQ(states[0].where, "Test");
            EXPECT_EQ(states[1].state, VeskThreadStateRunning);
            EXPECT_EQ(states[1].where, "Worker");
            EXPECT_EQ(states[2].state, VeskThreadStateStopping);
            EXPECT_EQ(states[2].where, "Worker");
            EXPECT_EQ(states[3].state, VeskThreadStateStopped);
            EXPECT_EQ(states[3].where, "Init");  // the reclaimer, after the task is gone
        }
        vesk_thread_free(thread);
    });
}

struct FreeOnStop {
    bool freed = false;
    std::string where;
};

// Earlier states are passed over, since freeing a thread that still runs stops the system. The
// name is stored first and `freed` set last, so a test that sees `freed` finds `where` already
// filled in.
void free_when_stopped(VeskThread* thread, VeskThreadState state, void* context) {
    if(state != VeskThreadStateStopped) return;
    FreeOnStop* record = static_cast<FreeOnStop*>(context);
    record->where = current_name();
    vesk_thread_free(thread);
    record->freed = true;
}

TEST(Thread, StoppedCallbackInTheReclaimerMayFreeTheThread) {
    fw_test_run_clean([] {
        FreeOnStop record;
        VeskThread* thread = vesk_thread_alloc_ex("Hook thread", 1024, return_seven, nullptr);
        vesk_thread_set_state_callback(thread, free_when_stopped, &record);
        vesk_thread_start(thread);
        // The callback frees the thread, so the test must neither join nor free it and polls the
        // record instead. Each delay lets other threads run, and the limit of 100 rounds turns a
        // missing callback into a failed expectation rather than a hang.
        for(int i = 0; i < 100 && !record.freed; i++) vesk_delay_tick(1);
        EXPECT_TRUE(record.freed);
        EXPECT_EQ(record.where, "Init");
    });
}

TEST(Thread, ReturningServiceThreadStopsTheSystem) {
    FwTestResult result = fw_test_run([] {
        VeskThread* service = vesk_thread_alloc_service("Svc", 1024, return_seven, nullptr);
        vesk_thread_start(service);
        // Gives the service time to run and return. The stop is expected within these ten ticks,
        // so the next line is reached only if it did not come.
        vesk_delay_tick(10);
        ADD_FAILURE() << "the system went on";
    });
    expect_stop(result, "[Svc] Service threads MUST NOT return");
}

// Blocks on a flag that no test here sets, which keeps the thread from ending while the misuse is
// tried on it. The return value only satisfies the signature.
int32_t wait_forever(void*) {
    vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
    return 0;
}

TEST(Thread, MisuseStopsTheSystem) {
    struct Case {
        const char* what;
        std::function<void()> misuse;
    };
    const std::vector<Case> cases = {
        {"setter on a running thread",
         [] {
             // With a body that blocks, the thread cannot have stopped again by the time the
             // setter is called, whichever of the two threads is scheduled first.
             VeskThread* thread = vesk_thread_alloc_ex("T", 1024, wait_forever, nullptr);
             vesk_thread_start(thread);
             vesk_thread_set_priority(thread, 10);
         }},
        {"priority above 31", [] { vesk_thread_set_priority(vesk_thread_alloc(), 32); }},
        {"start without callback",
         [] {
             VeskThread* thread = vesk_thread_alloc();
             // The stack is given so that the missing callback is what the start trips over. The
             // next row does the reverse: callback set, stack left out.
             vesk_thread_set_stack_size(thread, 1024);
             vesk_thread_start(thread);
         }},
        {"start without stack",
         [] {
             VeskThread* thread = vesk_thread_alloc();
             vesk_thread_set_callback(thread, return_seven);
             vesk_thread_start(thread);
         }},
        {"free a running thread",
         [] {
             VeskThread* thread = vesk_thread_alloc_ex("T", 1024, wait_forever, nullptr);
             vesk_thread_start(thread);
             vesk_thread_free(thread);
         }},
        {"join oneself", [] { vesk_thread_join(vesk_thread_get_current()); }},
        {"join a service", [] { vesk_thread_join(vesk_thread_alloc_service("S", 1024, wait_forever, nullptr)); }},
        {"free a service", [] { vesk_thread_free(vesk_thread_alloc_service("S", 1024, wait_forever, nullptr)); }},
        {"null thread", [] { vesk_thread_set_name(nullptr, "x"); }},
        {"standard output from an interrupt", [] { test_run_in_isr([] { vesk_thread_stdout_write("x\n", 2); }); }},
        {"delay from an interrupt", [] { test_run_in_isr([] { vesk_delay_tick(1); }); }},
        {"microsecond delay too long", [] { vesk_delay_us(0xFFFFFFFFu / 180u); }},
    };
    for(const Case& c : cases) {
        // One run per row, so the stop caused by one misuse cannot hide the result of the next.
        fw_test_expect_stop(c.misuse, "vesk_check failed", c.what);
    }
}

// ---------------------------------------------------------------------------------------------
// Standard output and input

struct Chunks {
    // One entry per call of the callback, so the tests can check where the output was split and
    // not only its text.
    std::vector<std::string> items;
};

// Builds the string from pointer and length, so the data needs no terminator, and keeps a copy, so
// the thread's buffer may be reused after the return.
void record_chunk(const char* data, size_t size, void* context) {
    static_cast<Chunks*>(context)->items.emplace_back(data, size);
}

TEST(ThreadStdout, BuffersUntilLineFeed) {
    fw_test_run_clean([] {
        Chunks chunks;
        vesk_thread_set_stdout_callback(record_chunk, &chunks);

        EXPECT_EQ(vesk_thread_stdout_write("a", 1), 1u);
        EXPECT_TRUE(chunks.items.empty());
        // The line feed causes two calls: the pending "a" goes out first, then "b\n" as a chunk of
        // its own. The two are not merged into one "ab\n".
        EXPECT_EQ(vesk_thread_stdout_write("b\n", 2), 2u);
        EXPECT_EQ(chunks.items, (std::vector<std::string>{"a", "b\n"}));

        chunks.items.clear();
        // A line feed in the middle splits the text: "x\n" is delivered at once and "y" stays in
        // the buffer. The result counts all three bytes, including the one still waiting.
        EXPECT_EQ(vesk_thread_stdout_write("x\ny", 3), 3u);
        EXPECT_EQ(chunks.items, (std::vector<std::string>{"x\n"}));
        EXPECT_EQ(vesk_thread_stdout_flush(), 0);
        EXPECT_EQ(chunks.items, (std::vector<std::string>{"x\n", "y"}));
        EXPECT_EQ(vesk_thread_stdout_flush(), 0);  // nothing left: no empty chunk
        EXPECT_EQ(chunks.items.size(), 2u);

        chunks.items.clear();
        // Ten bytes are two lines of three and a rest of four. Each line arrives as a separate
        // chunk, while "part" waits for the empty write below.
        vesk_thread_stdout_write("p1\np2\npart", 10);
        EXPECT_EQ(chunks.items, (std::vector<std::string>{"p1\n", "p2\n"}));
        EXPECT_EQ(vesk_thread_stdout_write(nullptr, 0), 0u);  // an empty write flushes
        EXPECT_EQ(chunks.items.back(), "part");

        // Changing the callback flushes what is pending to the old one.
        Chunks other;
        vesk_thread_stdout_write("old", 3);
        vesk_thread_set_stdout_callback(record_chunk, &other);
        EXPECT_EQ(chunks.items.back(), "old");
        EXPECT_TRUE(other.items.empty());
        // Takes the callback away before `chunks` and `other` go out of scope, so that later
        // output of this thread cannot reach destroyed objects.
        vesk_thread_set_stdout_callback(nullptr, nullptr);
    });
}

// The setter takes no thread and acts on the caller, so it has to be called from inside the body.
// The "y" is left pending on purpose when the body returns.
int32_t write_unterminated(void* context) {
    vesk_thread_set_stdout_callback(record_chunk, context);
    vesk_thread_stdout_write("x\ny", 3);
    return 0;
}

TEST(ThreadStdout, FlushesWhenTheThreadEnds) {
    fw_test_run_clean([] {
        Chunks chunks;
        VeskThread* thread = vesk_thread_alloc_ex("Writer", 2048, write_unterminated, &chunks);
        vesk_thread_start(thread);
        vesk_thread_join(thread);
        // Nobody called flush, so "y" can only have come from the end of the thread, and it is
        // already there when the join returns.
        EXPECT_EQ(chunks.items, (std::vector<std::string>{"x\n", "y"}));
        vesk_thread_free(thread);
    });
}

TEST(ThreadStdout, WithoutCallbackGoesToTheLog) {
    fw_test_run_clean([] {
        vesk_thread_stdout_write("to the log", 10);
        EXPECT_EQ(fw_test_log().find("to the log"), std::string::npos);
        // The first write had no line feed and must not show in the log yet. This one completes
        // the line, and the buffered part and the new part must then stand side by side in the
        // log.
        vesk_thread_stdout_write("!\n", 2);
        EXPECT_NE(fw_test_log().find("to the log!\n"), std::string::npos);
    });
}

// `data` holds what has not been read yet, and `requests` the size and timeout of each call, so a
// test can see what was passed through to the callback.
struct Input {
    std::string data;
    std::vector<std::pair<size_t, uint32_t>> requests;
};

// Hands out at most `size` characters and removes them from the front: from "hello" a request for
// 3 returns "hel", and a request for 8 then returns the remaining 2. The request is recorded
// first, so a call that finds no data is logged too.
size_t read_input(char* buffer, size_t size, uint32_t timeout, void* context) {
    Input* input = static_cast<Input*>(context);
    input->requests.emplace_back(size, timeout);
    size_t n = std::min(size, input->data.size());
    input->data.copy(buffer, n);
    input->data.erase(0, n);
    return n;
}

TEST(ThreadStdin, ReadsThroughTheCallback) {
    fw_test_run_clean([] {
        char buffer[8] = {};
        EXPECT_EQ(vesk_thread_stdin_read(buffer, sizeof(buffer), 5), 0u);  // no callback: nothing
        Input input{"hello", {}};
        vesk_thread_set_stdin_callback(read_input, &input);
        EXPECT_EQ(vesk_thread_stdin_read(buffer, 3, 42), 3u);
        EXPECT_EQ(std::string(buffer, 3), "hel");
        EXPECT_EQ(vesk_thread_stdin_read(buffer, 8, 0), 2u);
        EXPECT_EQ(std::string(buffer, 2), "lo");
        // Two and not three: the read made before the callback was set never reached it.
        ASSERT_EQ(input.requests.size(), 2u);
        EXPECT_EQ(input.requests[0], (std::pair<size_t, uint32_t>{3, 42}));
        vesk_thread_set_stdin_callback(nullptr, nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// Identity

int32_t report_own_appid(void* context) {
    *static_cast<std::string*>(context) = vesk_thread_get_appid(vesk_thread_get_current_id());
    return 0;
}

// Takes over the thread: the pointer is dead after the call. The join comes before the string is
// read, because the thread itself writes it.
std::string run_and_report_appid(VeskThread* thread, std::string* seen) {
    vesk_thread_start(thread);
    vesk_thread_join(thread);
    vesk_thread_free(thread);
    return *seen;
}

// Runs as the body of the parent, so that the parent is the creator of the child. `child_seen`
// lives on the parent's stack, which is sound because the helper joins the child before this
// function returns.
int32_t report_child_appid(void* context) {
    std::string child_seen;
    VeskThread* child = vesk_thread_alloc_ex("Child", 2048, report_own_appid, &child_seen);
    *static_cast<std::string*>(context) = run_and_report_appid(child, &child_seen);
    return 0;
}

// The appid that a thread created by a thread with `parent_appid` carries.
std::string appid_of_thread_created_by(const char* parent_appid) {
    std::string seen;
    VeskThread* parent = vesk_thread_alloc_ex("Parent", 4096, report_child_appid, &seen);
    // Set on the parent before its start and never on the child, so whatever the child reports was
    // passed on at its creation.
    vesk_thread_set_appid(parent, parent_appid);
    return run_and_report_appid(parent, &seen);
}

TEST(Thread, AppidRules) {
    fw_test_run_clean([] {
        EXPECT_STREQ(vesk_thread_get_appid(hk_task_idle()), "system");
        EXPECT_STREQ(vesk_thread_get_appid(hk_task_timer_service()), "system");
        EXPECT_STREQ(vesk_thread_get_appid(nullptr), "system");
        // The test thread was created before the kernel started.
        EXPECT_STREQ(vesk_thread_get_appid(vesk_thread_get_current_id()), "driver");

        // "wifi" reaches the child as it is, while null set on the parent shows up in the child as
        // "unknown".
        EXPECT_EQ(appid_of_thread_created_by("wifi"), "wifi");
        EXPECT_EQ(appid_of_thread_created_by(nullptr), "unknown");

        std::string in_isr;
        // The expression that gave "driver" in the test thread gives "system" when it is evaluated
        // in an interrupt.
        test_run_in_isr([&] { in_isr = vesk_thread_get_appid(vesk_thread_get_current_id()); });
        EXPECT_EQ(in_isr, "system");
    });
}

TEST(Thread, ChildInheritsTheCreatorsAppid) {
    fw_test_run_clean([] {
        std::string seen;
        // No appid is set on this thread, which leaves its creator as the source of the value.
        VeskThread* child = vesk_thread_alloc_ex("Child", 2048, report_own_appid, &seen);
        vesk_thread_start(child);
        vesk_thread_join(child);
        EXPECT_EQ(seen, "driver");  // inherited from the test thread
        vesk_thread_free(child);
    });
}

TEST(Thread, StackSpaceAndStateNames) {
    fw_test_run_clean([] {
        uint32_t space = vesk_thread_get_stack_space(vesk_thread_get_current_id());
        // The exact figure depends on how the stack has been used, so only its range and its being
        // a multiple of 4 are checked.
        EXPECT_GT(space, 0u);
        EXPECT_LE(space, 16384u);
        EXPECT_EQ(space % 4, 0u);
        EXPECT_EQ(vesk_thread_get_stack_space(nullptr), 0u);
        // Starts at 1, so the 0 expected below proves that the call in the interrupt stored its
        // result. The idle task is a valid argument; it is the interrupt that makes the answer 0.
        uint32_t in_isr = 1;
        test_run_in_isr([&] { in_isr = vesk_thread_get_stack_space(hk_task_idle()); });
        EXPECT_EQ(in_isr, 0u);
    });

    // Checked outside a firmware run, as the lookup needs no kernel here. The last row is a number
    // without a name of its own, which must give "?" and not null.
    const std::pair<uint32_t, const char*> names[] = {
        {HkTaskStateRunning, "Running"},   {HkTaskStateReady, "Ready"},     {HkTaskStateBlocked, "Blocked"},
        {HkTaskStateSuspended, "Suspended"}, {HkTaskStateDeleted, "Deleted"}, {HkTaskStateInvalid, "Invalid"},
        {6, "?"},
    };
    for(const auto& [state, name] : names) EXPECT_STREQ(vesk_thread_state_name(state), name);
}

}  // namespace
