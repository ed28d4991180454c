// zorbel-host status: connects, synchronises and shows the link live until Ctrl+C.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/zorbel_host/host_command.h"

namespace {

void status_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host status [--open CHANNELS] [--interval MS] [--count N]\n"
            "\n"
            "Shows the link state, the channels each side has announced, the heartbeats and the\n"
            "frame counts per channel, refreshed every MS milliseconds (default 500) until Ctrl+C\n"
            "(or N refreshes). On a terminal the view is redrawn in place; otherwise a new view is\n"
            "printed whenever something changed.\n"
            "\n"
            "  --open CHANNELS   channels this side announces (names or numbers, comma-separated,\n"
            "                    \"all\" or \"none\"; default none); what arrives on them is counted\n");
}

std::string render(const HostOptions& options, hostlink::LinkPort& link) {
    hostlink::LinkStats stats = link.stats();
    std::string text;
    char line[160];
    snprintf(line, sizeof(line), "link %s: %s (version %s)\n", options.endpoint.c_str(),
             hostlink::link_state_name(link.state()), options.link_version.c_str());
    text += line;
    if(link.state() == hostlink::LinkState::Failed) text += "  " + link.error_message() + "\n";
    snprintf(line, sizeof(line), "heartbeats: %llu received, %llu sent\n", (unsigned long long)stats.heartbeats_rx,
             (unsigned long long)stats.heartbeats_tx);
    text += line;
    snprintf(line, sizeof(line), "frames:     %llu received, %llu sent (meta: %llu received, %llu sent)\n",
             (unsigned long long)stats.frames_rx, (unsigned long long)stats.frames_tx,
             (unsigned long long)stats.meta_rx, (unsigned long long)stats.meta_tx);
    text += line;
    text += "channel          host    device  frames in   bytes in  frames out  bytes out  dropped\n";
    for(uint8_t c = 0; c < hostlink::kChannelCount; c++) {
        const hostlink::ChannelStats& s = stats.channels[c];
        snprintf(line, sizeof(line), "%2u %-13s %-7s %-7s %9llu %10llu %11llu %10llu %8llu\n", unsigned(c),
                 hostlink::channel_name(c).c_str(), s.host_open ? "open" : "-", s.device_ready ? "open" : "-",
                 (unsigned long long)s.frames_rx, (unsigned long long)s.bytes_rx, (unsigned long long)s.frames_tx,
                 (unsigned long long)s.bytes_tx, (unsigned long long)s.dropped);
        text += line;
    }
    return text;
}

}  // namespace

int cmd_status(const HostOptions& options, int argc, char** argv) {
    std::vector<uint8_t> channels;
    long interval_ms = 500;
    long count = -1;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            status_usage(stdout);
            return HostExitOk;
        }
        std::string value;
        bool failed = false;
        if(host_option("status", argc, argv, &i, "--open", &value, &failed)) {
            if(failed) return HostExitUsage;
            if(!host_parse_channels(value, &channels)) {
                host_error("status", "--open takes a channel list, not '" + value + "'");
                return HostExitUsage;
            }
        } else if(host_option("status", argc, argv, &i, "--interval", &value, &failed)) {
            if(failed || !host_whole_number("status", "--interval", value, 1, 3600000, &interval_ms)) return HostExitUsage;
        } else if(host_option("status", argc, argv, &i, "--count", &value, &failed)) {
            if(failed || !host_whole_number("status", "--count", value, 1, LONG_MAX, &count)) return HostExitUsage;
        } else {
            host_error("status", "unknown argument " + arg);
            status_usage(stderr);
            return HostExitUsage;
        }
    }

    host_catch_interrupts();
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    if(!host_open_channels_discarding(*link, channels)) return host_report_link_end(*link);

    const bool terminal = isatty(STDOUT_FILENO);
    std::string shown;
    for(long refresh = 0; count < 0 || refresh < count; refresh++) {
        std::string view = render(options, *link);
        if(terminal) {
            printf("\x1b[H\x1b[J%s", view.c_str());
        } else if(view != shown) {
            printf("%s\n", view.c_str());
        }
        fflush(stdout);
        shown = view;
        if(link->state() == hostlink::LinkState::Failed) break;
        if(count >= 0 && refresh + 1 >= count) break;
        // Sleep in short steps so that Ctrl+C and a dying link are seen at once.
        for(long waited = 0; waited < interval_ms && !host_interrupted(); waited += 50)
            if(link->wait_failed(uint32_t(interval_ms - waited < 50 ? interval_ms - waited : 50))) break;
        if(host_interrupted()) break;
    }
    if(link->state() == hostlink::LinkState::Failed) {
        std::string view = render(options, *link);
        if(view != shown) printf("%s\n", view.c_str());
        fflush(stdout);
    }
    return host_report_link_end(*link);
}
