// The boot sequence's log and its service and hook start-up.
#include <gtest/gtest.h>

#include <string>

#include "firmware_applications_si917/svc_startup.h"
#include "tests/support/fw_test.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

namespace {

// The message of each log line, without the tick, colour and tag prefix.
std::string messages_of(const std::string& log, const std::string& tag) {
    std::string out;
    // Matches the end of a line's prefix, so adding its length puts pos on the first character of
    // the message.
    std::string marker = "][" + tag + "] \x1b[0m";
    size_t pos = 0;
    while((pos = log.find(marker, pos)) != std::string::npos) {
        pos += marker.size();
        size_t end = log.find("\r\n", pos);
        // A message may itself hold line breaks (the version block): it ends where the next
        // line's tick begins, which is after the last "\r\n" before the next escape sequence.
        size_t next = log.find("\x1b[0;", pos);
        // With a following line, the message ends at the last break before that line's escape
        // sequence; for the log's final line, it ends at the last break of all.
        if(next != std::string::npos) {
            size_t last_break = log.rfind("\r\n", next);
            if(last_break != std::string::npos && last_break > pos) end = last_break;
        } else {
            end = log.rfind("\r\n");
        }
        // Each message gets its own "\n", so a test can search for a whole message, as with "Boot
        // mode 0\n".
        out += log.substr(pos, end - pos) + "\n";
        pos = end;
    }
    return out;
}

Version record(bool dirty) {
    // The values are given by position and must keep the order of the fields in Version.
    return Version{VERSION_MAGIC, VERSION_MAJOR, VERSION_MINOR, "0123abcd", "feature/x", "2026-12-22", "1.2.3", 1,
                   dirty, "zorbel", "local"};
}

TEST(Boot, VersionBlockOfACleanAndOfADirtyBuild) {
    Version clean = record(false), dirty = record(true);
    FwTestResult r = fw_test_run([&] {
        ostra_print_version("Firmware", &clean);
        ostra_print_version("Firmware", &dirty);
    });
    // The number in parentheses is looked up with a null record, and both version blocks are
    // expected to show that same number.
    std::string number = version_get_gitbranchnum(nullptr);
    // The block starts with a line break, so a message cut at its first "\r\n" would come out
    // empty.
    std::string expected =
        "\r\n\tFirmware version:\t1.2.3\r\n\tBuild date:\t\t2026-12-22\r\n\tGit Commit:\t\t0123abcd (" + number +
        ")\r\n\tGit Branch:\t\tfeature/x\n" +
        "\r\n\tFirmware version:\t1.2.3\r\n\tBuild date:\t\t2026-12-22\r\n\tGit Commit:\t\t0123abcd (" + number +
        ") (dirty)\r\n\tGit Branch:\t\tfeature/x\n";
    EXPECT_EQ(messages_of(r.log, "Ostra"), expected);
    EXPECT_NE(r.log.find("[I][Ostra]"), std::string::npos);
}

TEST(Boot, BuildWithoutVersionRecord) {
    FwTestResult r = fw_test_run([] { ostra_print_version("Firmware", nullptr); });
    EXPECT_EQ(messages_of(r.log, "Ostra"), "No build info for Firmware\n");
}

TEST(Boot, StartupLogGivesBootModeCountsAndCompletion) {
    FwTestResult r = fw_test_run([] {
        // Set before ostra_init(), so that the debug lines of the start-up reach the log too.
        vesk_log_set_level(VeskLogLevelDebug);
        ostra_init();
    });
    std::string ostra = messages_of(r.log, "Ostra");
    size_t mode = ostra.find("Boot mode 0\n");
    size_t complete = ostra.find("Startup complete\n");
    ASSERT_NE(mode, std::string::npos);
    ASSERT_NE(complete, std::string::npos);
    EXPECT_LT(mode, complete);
    std::string startup = messages_of(r.log, "SvcStartup");
    // Position 0 means that the service count is the first thing logged under this tag.
    EXPECT_EQ(startup.find("Starting " + std::to_string(OSTRA_SERVICES_COUNT) + " services\n"), 0u);
    EXPECT_NE(startup.find("Running " + std::to_string(OSTRA_ON_SYSTEM_START_COUNT) + " startup hooks\n"),
              std::string::npos);
    for(size_t i = 0; i < OSTRA_SERVICES_COUNT; i++)
        EXPECT_NE(startup.find(std::string("Starting service ") + OSTRA_SERVICES[i].name), std::string::npos);
}

// A hook takes no arguments, so it can report its runs only through a global, which the test sets
// back to zero first.
int hook_runs = 0;
void counting_hook(void) { hook_runs++; }

TEST(Boot, HookThatReturnsAtOnceLeavesNoThreadBehind) {
    hook_runs = 0;
    size_t before = 0, after = 0;
    fw_test_run([&] {
        // Static, so the entry stays valid for the hook threads even after this lambda has
        // returned.
        static const OstraInternalOnStartHook entry = {counting_hook, 1024};
        // Both readings are taken inside the run, around the hooks alone, so memory used by the
        // start of the system does not count.
        before = memmgr_get_free_heap();
        run_startup_hook(&entry);
        run_startup_hook(&entry);
        vesk_delay_ms(10);  // the hooks run, end, and the reclaimer frees their threads
        after = memmgr_get_free_heap();
    });
    EXPECT_EQ(hook_runs, 2);
    // Exact equality is wanted: a thread or stack left behind by either run would make the second
    // reading smaller.
    EXPECT_EQ(after, before);
}

}  // namespace
