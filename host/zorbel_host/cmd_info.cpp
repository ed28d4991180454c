// zorbel-host info: the chip-information report that the device sends once per boot on the
// SlInfo channel, one "key: value" a line.
#include <stdio.h>
#include <string.h>

#include "host/link/sl_info.h"
#include "host/zorbel_host/device_keys.h"

namespace {

// The report follows the key verification, which reads the whole key storage: give it time.
constexpr uint32_t kReportTimeoutMs = 20000;

}  // namespace

int cmd_info(const HostOptions& options, int argc, char** argv) {
    // The command takes no arguments, so anything but a help flag gets the same text on stderr and
    // the usage status.
    if(argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        fprintf(help ? stdout : stderr,
                "usage: zorbel-host info\n"
                "\n"
                "Prints the device's chip-information report (firmware, network processor, security\n"
                "settings, whether the key storage holds the provisioned set), one key: value a line.\n");
        return help ? HostExitOk : HostExitUsage;
    }
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    if(!link->open_channel(hostlink::ChannelSlInfo)) {
        host_error("info", "cannot open the SlInfo channel");
        return HostExitLinkDied;
    }
    hostlink::SlInfoReport report;
    // One deadline covers the whole report, not each frame: if the first frame takes 15 s, the
    // remaining ones share the 5 s that are left.
    uint64_t deadline = hostlink::deadline_after(link->platform(), kReportTimeoutMs);
    while(!report.complete()) {
        std::vector<uint8_t> frame;
        if(!link->receive(hostlink::ChannelSlInfo, &frame, hostlink::time_left(link->platform(), deadline))) {
            host_error("info", link->state() == hostlink::LinkState::Failed ? "the link died"
                                                                             : "the device sent no complete report");
            // The properties received so far are printed even though the report is incomplete; the
            // exit status tells the difference.
            fputs(report.text().c_str(), stdout);
            return HostExitLinkDied;
        }
        // A frame that cannot be used is reported and skipped. The loop goes on until the report
        // is complete or the time is up.
        if(!report.add(frame.data(), frame.size())) {
            host_error("info", "a frame of " + std::to_string(frame.size()) + " bytes is not a property");
        }
    }
    fputs(report.text().c_str(), stdout);
    link->close();
    return HostExitOk;
}
