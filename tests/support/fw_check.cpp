/*
 * Turns the outcome of a simulated run into test failures reported at the caller's line. The
 * public overloads for the two result types pass through the same two templates, and the run
 * helpers call fw_test_run first and then the matching check. Failures are non-fatal, so a table
 * of cases goes on to its next row.
 */
#include "tests/support/fw_check.h"

#include <gtest/gtest.h>

namespace {

std::string named(const std::string& what) { return what.empty() ? std::string() : what + ": "; }

// Fits any result type with `crashed` and `log`, which keeps the two kinds of run under one rule.
template <typename Result>
void check_clean(const Result& result, const std::string& what, const FwSourceLocation& where) {
    if(result.crashed)
        ADD_FAILURE_AT(where.file_name(), where.line()) << named(what) << "the firmware crashed\n" << result.log;
}

template <typename Result>
void check_stop(const Result& result, const std::string& text, const std::string& what,
                const FwSourceLocation& where) {
    if(!result.crashed)
        ADD_FAILURE_AT(where.file_name(), where.line()) << named(what) << "the system did not stop\n" << result.log;
    // Checked even when the run did not stop, so one case can report both failures.
    if(!log_has(result.log, text))
        ADD_FAILURE_AT(where.file_name(), where.line())
            << named(what) << "the log lacks \"" << text << "\"\n" << result.log;
}

}  // namespace

bool log_has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

size_t log_count(const std::string& log, const std::string& text) {
    size_t n = 0;
    // Moves on by one character, not by the text's length, so "aa" counts twice in "aaa".
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

bool log_in_order(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for(const std::string& text : texts) {
        at = log.find(text, at);
        if(at == std::string::npos) return false;
        // Continues behind the match, so the same characters cannot serve two texts: "ab" then "b"
        // is not found in "ab".
        at += text.size();
    }
    return true;
}

void expect_clean(const FwTestResult& result, const std::string& what, FwSourceLocation where) {
    check_clean(result, what, where);
}

void expect_clean(const FwSystemResult& result, const std::string& what, FwSourceLocation where) {
    check_clean(result, what, where);
}

void expect_stop(const FwTestResult& result, const std::string& text, const std::string& what,
                 FwSourceLocation where) {
    check_stop(result, text, what, where);
}

void expect_stop(const FwSystemResult& result, const std::string& text, const std::string& what,
                 FwSourceLocation where) {
    check_stop(result, text, what, where);
}

FwTestResult fw_test_run_clean(const std::function<void()>& body, const FwTestOptions& options,
                               FwSourceLocation where) {
    FwTestResult result = fw_test_run(body, options);
    check_clean(result, {}, where);
    return result;
}

FwTestResult fw_test_expect_stop(const std::function<void()>& misuse, const std::string& text,
                                 const std::string& what, const FwTestOptions& options,
                                 FwSourceLocation where) {
    FwTestResult result = fw_test_run(
        [&] {
            misuse();
            // Reached only if the misuse returns; check_stop then normally adds that the system
            // did not stop.
            ADD_FAILURE_AT(where.file_name(), where.line()) << named(what) << "the misuse returned: no stop";
        },
        options);
    check_stop(result, text, what, where);
    return result;
}
