// zorbel-host monitor: prints every frame that crosses the link.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "host/zorbel_host/host_command.h"

namespace {

// Also printed in the usage text, which therefore follows a change of this value.
constexpr size_t kDumpBytes = 16;

void monitor_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host monitor [--open CHANNELS] [--no-heartbeats] [--count N]\n"
            "\n"
            "Prints every frame that crosses the link, one line each: the time since the link\n"
            "came up, the direction (\"dev>\" from the device, \"host>\" from this side), the\n"
            "channel, the payload size and the first %zu payload bytes in hexadecimal. Runs until\n"
            "Ctrl+C (or N frames).\n"
            "\n"
            "  --open CHANNELS   channels this side announces so that the device may send on them\n"
            "                    (names or numbers, comma-separated, \"all\" or \"none\"; default all)\n"
            "  --no-heartbeats   leave heartbeat meta frames out\n",
            kDumpBytes);
}

// Text for the end of a meta frame's line: byte 0 is the type and, for ChannelReady, byte 1 the
// channel. Other sizes and types give an empty string and are still shown by their dump.
std::string describe_meta(const uint8_t* data, size_t size) {
    if(size != 2) return "";
    if(data[0] == uint8_t(hostlink::MetaType::Heartbeat)) return "  heartbeat";
    if(data[0] == uint8_t(hostlink::MetaType::ChannelReady)) return "  ready: " + hostlink::channel_name(data[1]);
    return "";
}

}  // namespace

// The printing happens in an observer handed to host_connect, which sees the frames of both
// directions. This function itself only opens channels so that the device may send, then waits for
// Ctrl+C, a dead link or the frame count.
int cmd_monitor(const HostOptions& options, int argc, char** argv) {
    std::vector<uint8_t> channels;
    host_parse_channels("all", &channels);
    bool heartbeats = true;
    // -1 stands for no limit. The option accepts 1 and above, so it cannot collide with this
    // marker.
    long count = -1;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            monitor_usage(stdout);
            return HostExitOk;
        }
        std::string value;
        bool failed = false;
        // The option helper returns true when the name matches and reports a bad or missing value
        // through `failed`, so that flag must be looked at before the value is used.
        if(host_option("monitor", argc, argv, &i, "--open", &value, &failed)) {
            if(failed) return HostExitUsage;
            if(!host_parse_channels(value, &channels)) {
                host_error("monitor", "--open takes a channel list, not '" + value + "'");
                return HostExitUsage;
            }
        } else if(arg == "--no-heartbeats") {
            heartbeats = false;
        } else if(host_option("monitor", argc, argv, &i, "--count", &value, &failed)) {
            if(failed || !host_whole_number("monitor", "--count", value, 1, LONG_MAX, &count)) return HostExitUsage;
        } else {
            host_error("monitor", "unknown argument " + arg);
            monitor_usage(stderr);
            return HostExitUsage;
        }
    }

    host_catch_interrupts();
    // Guards `printed` and the output, which the observer's thread and the waiting loop below both
    // reach.
    std::mutex print_mutex;
    long printed = 0;
    // Taken before connecting, because the observer can be called as soon as the link exists and
    // subtracts this value.
    const uint64_t start = hostlink::system_platform().now_ms();
    auto observer = [&](hostlink::Direction direction, uint8_t channel, const uint8_t* data, size_t size) {
        bool heartbeat =
            channel == hostlink::kMetaChannel && size == 2 && data[0] == uint8_t(hostlink::MetaType::Heartbeat);
        // Heartbeats left out return before the counter, so `--count 10 --no-heartbeats` gives ten
        // other frames.
        if(heartbeat && !heartbeats) return;
        uint64_t at = hostlink::system_platform().now_ms() - start;
        // The line's dump is put together before the lock is taken, which keeps the locked part
        // short. A payload of 20 bytes gives 16 hexadecimal pairs and then "...".
        std::string dump;
        for(size_t i = 0; i < size && i < kDumpBytes; i++) {
            // Two digits, the space and the terminating zero.
            char hex[4];
            snprintf(hex, sizeof(hex), "%02x ", data[i]);
            dump += hex;
        }
        if(size > kDumpBytes) dump += "...";
        std::lock_guard<std::mutex> guard(print_mutex);
        // The waiting loop notices a reached count only at its next turn. Frames that cross the
        // link until then are dropped here, so exactly N lines appear.
        if(count >= 0 && printed >= count) return;
        // Milliseconds are split into seconds and a three-digit rest: 12345 prints as 12.345, and
        // the zero padding turns a rest of 7 into 007.
        printf("%6llu.%03llu %-5s %-12s %4zu  %s%s\n", (unsigned long long)(at / 1000), (unsigned long long)(at % 1000),
               direction == hostlink::Direction::FromDevice ? "dev>" : "host>", hostlink::channel_name(channel).c_str(),
               size, dump.c_str(), channel == hostlink::kMetaChannel ? describe_meta(data, size).c_str() : "");
        fflush(stdout);
        printed++;
    };
    int status = HostExitOk;
    // Declared after what the observer uses, so that it is gone (its tasks ended) before them.
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status, observer);
    if(!link) return status;
    if(host_open_channels_discarding(*link, channels)) {
        while(!host_interrupted()) {
            // Serves as the loop's pause as well as its check for a dead link, so Ctrl+C and a
            // reached count are noticed after about 100 ms.
            if(link->wait_failed(100)) break;
            std::lock_guard<std::mutex> guard(print_mutex);
            if(count >= 0 && printed >= count) break;
        }
    }
    // Every way out of the wait, as well as channels that could not be opened, ends here, so the
    // link's state decides the exit code.
    return host_report_link_end(*link);
}
