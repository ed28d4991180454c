// Checks that the tests of the firmware share: searches of a log, a run that must end without a
// crash, and misuse that must stop the system through the crash routine.
//
// The checks report a failure at the caller's line (as EXPECT_* would), with the run's log in the
// message, and go on; `what` names the case in a table of cases.
#pragma once

#include <stddef.h>

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "tests/support/fw_system.h"
#include "tests/support/fw_test.h"

// The caller's place: std::source_location where the library provides it. Clang before 15 (the
// fuzz configuration's compiler) lacks the builtin it needs, and gets a stand-in with the same
// calls.
#if defined(__cpp_lib_source_location)
using FwSourceLocation = std::source_location;
#else
struct FwSourceLocation {
    static constexpr FwSourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return FwSourceLocation{file, line};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }
    const char* file_;
    unsigned line_;
};
#endif

// --- Log searches ----------------------------------------------------------------------------

// Whether `log` holds `text`.
bool log_has(const std::string& log, const std::string& text);
// How many times `text` begins in `log` (occurrences may overlap).
size_t log_count(const std::string& log, const std::string& text);
// Whether all of `texts` appear in `log` in this order, each after the end of the one before.
bool log_in_order(const std::string& log, const std::vector<std::string>& texts);

// --- Checks of a finished run (fw_test_run, fw_system_run) -----------------------------------

// The run ended without a crash.
void expect_clean(const FwTestResult& result, const std::string& what = {},
                  FwSourceLocation where = FwSourceLocation::current());
void expect_clean(const FwSystemResult& result, const std::string& what = {},
                  FwSourceLocation where = FwSourceLocation::current());

// The run stopped through the crash routine, and its log holds `text` (the check's message, the
// crash report's first line, ...).
void expect_stop(const FwTestResult& result, const std::string& text, const std::string& what = {},
                 FwSourceLocation where = FwSourceLocation::current());
void expect_stop(const FwSystemResult& result, const std::string& text, const std::string& what = {},
                 FwSourceLocation where = FwSourceLocation::current());

// --- Runs ------------------------------------------------------------------------------------

// fw_test_run, and the run ended without a crash. The result, for further checks.
FwTestResult fw_test_run_clean(const std::function<void()>& body, const FwTestOptions& options = {},
                               FwSourceLocation where = FwSourceLocation::current());

// Misuse stops the system: runs `misuse` with fw_test_run; it must not return (the system stops
// inside it), and the run must stop with `text` in its log. The result, for further checks.
FwTestResult fw_test_expect_stop(const std::function<void()>& misuse, const std::string& text,
                                 const std::string& what = {}, const FwTestOptions& options = {},
                                 FwSourceLocation where = FwSourceLocation::current());
