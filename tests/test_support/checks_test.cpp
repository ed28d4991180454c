// The shared checks of the tests: each one fails where it should, at the caller's line, with
// the log in its message, and passes where it should.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "vesk/core/vesk_check.h"

namespace {

// The failures that `check` reports, taken instead of failing this test.
std::vector<testing::TestPartResult> failures_of(const std::function<void()>& check) {
    // The array is declared outside the inner scope because the reporter writes into it through a
    // pointer until the reporter is destroyed.
    testing::TestPartResultArray results;
    {
        // The reporter takes over for as long as it lives, so the inner scope ends the
        // interception before the results are read. Interception covers all threads because a
        // check may fail on the thread that runs the firmware; catching the current thread alone
        // would let such a failure reach the real test.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        check();
    }
    // The results are copied out, since the array ends with this function.
    std::vector<testing::TestPartResult> out;
    for(int i = 0; i < results.size(); i++) out.push_back(results.GetTestPartResult(i));
    return out;
}

TEST(LogSearches, FindCountAndOrder) {
    // "one" stands here twice, alone and in "one again", and the log ends in "aaa" without a line
    // end. The tables below depend on both.
    const std::string log = "[I][Svc] one\r\n[W][Svc] two\r\n[I][Svc] one again\r\naaa";
    EXPECT_TRUE(log_has(log, "two\r\n"));
    EXPECT_FALSE(log_has(log, "three"));
    // An empty text counts as found.
    EXPECT_TRUE(log_has(log, ""));

    struct Count {
        const char* text;
        size_t count;
    };
    // Counting allows overlaps: "aaa" holds "aa" at offsets 0 and 1 of the run, so the count is 2.
    const Count counts[] = {{"one", 2}, {"[I]", 2}, {"two", 1}, {"three", 0}, {"aa", 2}, {"\r\n", 3}};
    for(const Count& c : counts) EXPECT_EQ(log_count(log, c.text), c.count) << c.text;

    struct Order {
        std::vector<std::string> texts;
        bool in_order;
    };
    // Unlike the count, the order search goes on after the end of the last match. {"aa", "aa"}
    // fails because only one "a" is left after the first match, and {"two", "one", "two"} fails
    // because the log has a single "two".
    const Order orders[] = {
        {{"one", "two", "one again"}, true},
        {{"two", "one"}, true},  // the second "one"
        {{"two", "one", "two"}, false},
        {{"one again", "two"}, false},
        {{"aa", "aa"}, false},  // each after the end of the one before
        {{}, true},
    };
    for(const Order& o : orders) EXPECT_EQ(log_in_order(log, o.texts), o.in_order) << testing::PrintToString(o.texts);
}

TEST(RunChecks, CleanPassesAndACrashFailsAtTheCallersLine) {
    FwTestResult clean{false, "the log", 5};
    EXPECT_TRUE(failures_of([&] { expect_clean(clean); }).empty());

    FwTestResult crashed{true, "[CRASH][Test] vesk_check failed", 5};
    int line = 0;
    auto failures = failures_of([&] {
        // The number is taken on the line directly above the call. A line put between the two
        // would make the expected line wrong.
        line = __LINE__ + 1;
        expect_clean(crashed, "the case");
    });
    // Fatal on a mismatch, because the lines below index the first failure.
    ASSERT_EQ(failures.size(), 1u);
    // The check must fail without being fatal, so that the calling test goes on after it.
    EXPECT_TRUE(failures[0].nonfatally_failed());
    EXPECT_STREQ(failures[0].file_name(), __FILE__);
    EXPECT_EQ(failures[0].line_number(), line);
    EXPECT_TRUE(log_has(failures[0].message(), "the case: the firmware crashed"));
    EXPECT_TRUE(log_has(failures[0].message(), "[CRASH][Test] vesk_check failed"));

    // The same check also takes a system result, here without a case name.
    FwSystemResult system_crashed{true, "system log", 1};
    EXPECT_EQ(failures_of([&] { expect_clean(system_crashed); }).size(), 1u);
}

TEST(RunChecks, StopNeedsTheCrashAndTheText) {
    struct Case {
        const char* name;
        bool crashed;
        const char* log;
        // Compared by index with the reported failures, so the order within a case counts. An
        // empty list means that the check passes.
        std::vector<std::string> messages;  // one failure each
    };
    // The crash and the text are judged apart. In "went on" the text is in the log, so only the
    // missing stop is reported; in "went on quietly" both are missing and two failures come, the
    // stop first.
    const Case cases[] = {
        {"stopped with the text", true, "x [CRASH][Test] vesk_check failed y", {}},
        {"stopped, other text", true, "[CRASH][Test] out of memory", {"lacks \"vesk_check failed\""}},
        {"went on", false, "vesk_check failed", {"did not stop"}},
        {"went on quietly", false, "", {"did not stop", "lacks \"vesk_check failed\""}},
    };
    for(const Case& c : cases) {
        FwTestResult result{c.crashed, c.log, 0};
        auto failures = failures_of([&] { expect_stop(result, "vesk_check failed", c.name); });
        // Guards the index into the expected messages in the loop below.
        ASSERT_EQ(failures.size(), c.messages.size()) << c.name;
        for(size_t i = 0; i < failures.size(); i++) {
            // Wrapped in a string so that the contents are compared and not two pointers.
            EXPECT_EQ(failures[i].file_name(), std::string(__FILE__)) << c.name;
            EXPECT_TRUE(log_has(failures[i].message(), std::string(c.name) + ": ")) << failures[i].message();
            EXPECT_TRUE(log_has(failures[i].message(), c.messages[i])) << failures[i].message();
        }
        FwSystemResult system{c.crashed, c.log, 0};
        EXPECT_EQ(failures_of([&] { expect_stop(system, "vesk_check failed"); }).size(), c.messages.size());
    }
}

TEST(Runs, RunCleanRunsTheBodyAndFailsOnACrash) {
    // Proves that the body was executed; a run that skipped it would also report no crash.
    bool ran = false;
    FwTestResult result;
    EXPECT_TRUE(failures_of([&] { result = fw_test_run_clean([&] { ran = true; }); }).empty());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(result.crashed);

    // The crash ends only the firmware run. Control comes back here with the result filled in, and
    // the single failure carries the crash text from the log.
    auto failures = failures_of([&] { result = fw_test_run_clean([] { vesk_crash("on purpose"); }); });
    EXPECT_TRUE(result.crashed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(log_has(failures[0].message(), "on purpose")) << failures[0].message();
}

TEST(Runs, MisuseMustStopInsideTheMisuse) {
    FwTestResult result;
    auto failures = failures_of([&] { result = fw_test_expect_stop([] { vesk_check(1 == 2); }, "vesk_check failed"); });
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(result.crashed);

    // A misuse that returns: reported from the firmware's thread, and the run did not stop.
    failures = failures_of([&] { result = fw_test_expect_stop([] {}, "vesk_check failed", "harmless"); });
    EXPECT_FALSE(result.crashed);
    // An empty misuse breaks three expectations: the body came to its end, nothing crashed, and
    // the log lacks the text. They are checked by index, so their order matters too.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_TRUE(log_has(failures[0].message(), "harmless: the misuse returned")) << failures[0].message();
    EXPECT_TRUE(log_has(failures[1].message(), "harmless: the system did not stop")) << failures[1].message();
    EXPECT_TRUE(log_has(failures[2].message(), "lacks")) << failures[2].message();
    // This includes the failure raised inside the run: it must name the caller's file, not that of
    // the shared helper.
    for(const auto& f : failures) EXPECT_EQ(f.file_name(), std::string(__FILE__));

    // A stop with another text.
    failures = failures_of([&] { fw_test_expect_stop([] { vesk_crash("out of memory"); }, "vesk_check failed"); });
    // The system did stop, so the wrong text is the only failure, and its message shows the log
    // with the real cause.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(log_has(failures[0].message(), "out of memory")) << failures[0].message();
}

}  // namespace
