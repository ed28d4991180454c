// zorbel-host input: prints each event of the device's Input channel as it arrives.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/link/input_event.h"
#include "host/zorbel_host/host_command.h"

namespace {

// Running out of this time changes only the message shown; the command goes on waiting for events.
constexpr uint32_t kAnnounceWaitMs = 5000;

void input_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host input [--count N]\n"
            "\n"
            "Prints each event the device sends on its Input channel, one line each, until Ctrl+C\n"
            "(or N events):\n"
            "\n"
            "  button ok press        a button (ok, back, start) pressed or released\n"
            "  switch apps            the mode switch's new position (zorbel, status, off, apps,\n"
            "                         settings)\n"
            "  encoder +3             the encoder's steps since its last report\n"
            "\n"
            "The device reports the buttons held and the switch position when the link comes up.\n");
}

}  // namespace

int cmd_input(const HostOptions& options, int argc, char** argv) {
    // -1 means no limit. It cannot clash with a given number, as --count accepts only 1 and up.
    long count = -1;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            input_usage(stdout);
            return HostExitOk;
        }
        std::string value;
        bool failed = false;
        if(host_option("input", argc, argv, &i, "--count", &value, &failed)) {
            if(failed || !host_whole_number("input", "--count", value, 1, LONG_MAX, &count)) return HostExitUsage;
        } else {
            host_error("input", "unknown argument " + arg);
            input_usage(stderr);
            return HostExitUsage;
        }
    }

    host_catch_interrupts();
    // The mutex and the counter are declared before link so that they outlive it: the handler
    // below refers to them for as long as the channel can deliver events.
    std::mutex print_mutex;
    std::atomic<long> printed{0};
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    // The count is checked and raised under the same lock as the printing, so lines do not mix and
    // no more than N appear. With --count 3 a fourth event that arrives before the main loop
    // notices is dropped here. The counter is atomic because the loop below reads it without the
    // lock.
    auto print_event = [&](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(print_mutex);
        if(count >= 0 && printed >= count) return;
        printf("%s\n", input_event_describe(input_event_decode(data, size)).c_str());
        fflush(stdout);
        printed++;
    };
    // The handler is handed over with the opening, so events that arrive during the wait for the
    // announcement are printed as well.
    if(!link->open_channel(hostlink::ChannelInput, print_event)) return host_report_link_end(*link);
    if(link->wait_device_ready(hostlink::ChannelInput, kAnnounceWaitMs))
        fprintf(stderr, "zorbel-host input: waiting for input events (Ctrl+C ends)\n");
    else
        fprintf(stderr, "zorbel-host input: the device has not announced its Input channel yet; waiting\n");
    // Looks at Ctrl+C and the count about every 100 ms, and leaves early when the link fails.
    while(!host_interrupted() && !(count >= 0 && printed >= count)) {
        if(link->wait_failed(100)) break;
    }
    // Reaching the count, Ctrl+C and a failed link all end here, and the link's state decides the
    // exit status.
    return host_report_link_end(*link);
}
