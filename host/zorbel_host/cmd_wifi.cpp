// zorbel-host wifi: the co-processor as the host's Wi-Fi station (WifiControl channel).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>

#include "host/link/wifi.h"
#include "host/zorbel_host/host_command.h"
#include "host/zorbel_host/wifi_command.h"

namespace {

using namespace hostlink::wifi;

// How long to wait for the device to open its channel. The error text in cmd_wifi says 5 s in
// words and has to change with it.
constexpr uint32_t kAnnounceMs = 5000;
// For init, scan and disconnect, and for the scan that wifi_connect makes ahead of a join.
constexpr uint32_t kShortMs = 10000;
// Three joins of up to 120 s each, their waits for IPv6 and the pauses between them.
constexpr uint32_t kConnectMs = 400000;

void wifi_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host wifi init\n"
            "       zorbel-host wifi scan\n"
            "       zorbel-host wifi connect SSID [--passphrase P | --passphrase-file FILE] [--security MODE]\n"
            "       zorbel-host wifi disconnect\n"
            "       zorbel-host wifi status [--count N]\n"
            "\n"
            "  init        prints the station's MAC address\n"
            "  scan        lists the networks in range: SSID, security, signal\n"
            "  connect     joins a network; without --security the mode comes from a scan.\n"
            "              --passphrase-file reads the passphrase from FILE (- for standard\n"
            "              input), which keeps it out of the process list\n"
            "  disconnect  leaves the network\n"
            "  status      follows the link reports (state, BSSID, signal, channel) until Ctrl+C\n"
            "              or N reports; they come on every change and every 15 s while connected\n"
            "\n"
            "  MODE        open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition\n"
            "\n"
            "A command the device refuses ends with exit status 1 and its answer as text\n"
            "(\"authentication failed\", \"access point not found\", ...). Each connection power-cycles\n"
            "the co-processor: run zorbel-host agent first to keep a joined network for later commands.\n");
}

int usage_error(const std::string& message) {
    host_error("wifi", message);
    wifi_usage(stderr);
    return HostExitUsage;
}

std::string mac_text(const uint8_t mac[6]) {
    // Six pairs of digits, five colons and the terminating zero make 18.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// The answer's status: 0 for ok, else the text on standard error and status 1.
int answer_status(const char* what, const Response& response) {
    if(response.status == StatusOk) return HostExitOk;
    host_error(what, status_name(response.status));
    return HostExitLinkDied;
}

// For a request that brought no answer at all; a refusal from the device goes to answer_status
// instead. A failed link is reported first, as it explains the silence better than a timeout, and
// an interrupt is told apart from a device that stayed quiet.
int no_answer(const char* what, hostlink::LinkPort& link) {
    if(link.state() == hostlink::LinkState::Failed) return host_report_link_end(link);
    host_error(what, host_interrupted() ? "interrupted" : "the device did not answer");
    return HostExitLinkDied;
}

// Takes the first line alone. An empty file succeeds with an empty passphrase, which wifi_connect
// later refuses for a secured network.
bool read_passphrase_file(const std::string& path, std::string* passphrase, std::string* error) {
    std::string text;
    if(path == "-") {
        std::getline(std::cin, text);
    } else {
        std::ifstream in(path);
        if(!in) {
            *error = "cannot read " + path + ": " + strerror(errno);
            return false;
        }
        std::getline(in, text);
    }
    while(!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    *passphrase = text;
    // getline has already dropped the newline, so the loop above matters for files with CRLF
    // endings: secret followed by CR LF is read as secret and CR, and ends as secret. Trailing
    // spaces are kept, as they can belong to a passphrase.
    return true;
}

void print_report(const BackendInfo& info) {
    // The access point's details are printed for a connected state alone; for the others the name
    // of the state is the whole line.
    if(info.state == BackendConnected) {
        printf("%s bssid %s rssi %d dBm channel %u\n", backend_state_name(info.state).c_str(), mac_text(info.bssid).c_str(),
               int(info.rssi), unsigned(info.channel));
    } else {
        printf("%s\n", backend_state_name(info.state).c_str());
    }
    // When standard output is a pipe or a file it is buffered in blocks, and a reader would see
    // the reports late without this.
    fflush(stdout);
}

int run_scan(hostlink::LinkPort& link, WifiClient& client) {
    Response r;
    if(!client.request(make_request(RequestScan), &r, kShortMs)) return no_answer("wifi scan", link);
    // A scan that finds nothing may be answered with the not-found status; that is an empty list
    // and exit status 0, not a refusal.
    if(r.status != StatusOk && r.status != StatusAccessPointNotFound) return answer_status("wifi scan", r);
    printf("%-33s %-16s %s\n", "SSID", "SECURITY", "SIGNAL");
    // A scan gives the signal as a magnitude, so the minus sign is in the format: 67 prints as -67
    // dBm. The reports in print_report carry a signed value instead. The 33 columns fit an SSID of
    // 32 bytes and a space.
    for(const ScanResult& n : r.networks)
        printf("%-33s %-16s -%u dBm\n", n.ssid.c_str(), security_name(n.security).c_str(), unsigned(n.rssi));
    if(r.networks.empty()) printf("(no networks in range)\n");
    return HostExitOk;
}

int run_status(hostlink::LinkPort& link, WifiClient& client, long count) {
    // A negative count runs until an interrupt or a failed link. Only a printed report advances
    // the counter, so empty waits do not use it up.
    for(long shown = 0; count < 0 || shown < count;) {
        BackendInfo info;
        // The short wait gives the two checks below a turn about five times a second while no
        // report comes.
        if(client.next_report(&info, 200)) {
            print_report(info);
            shown++;
            continue;
        }
        // Ctrl+C is the normal way to end this command, hence the success status.
        if(host_interrupted()) return HostExitOk;
        if(link.state() == hostlink::LinkState::Failed) return host_report_link_end(link);
    }
    return HostExitOk;
}

}  // namespace

// Returns 1 when it took an option and its value, 0 when the argument is not one of its own, and
// -1 with *error set. It leaves *i on the value, so the caller's loop steps past it: with
// --security at 3 and wpa2 at 4, *i becomes 4 and the loop goes on at 5.
int wifi_take_connect_option(int argc, char** argv, int* i, WifiConnectArgs* args, std::string* error) {
    std::string arg = argv[*i];
    if(arg != "--passphrase" && arg != "--passphrase-file" && arg != "--security") return 0;
    if(*i + 1 >= argc) {
        *error = arg + " needs a value";
        return -1;
    }
    std::string value = argv[++*i];
    if(arg == "--passphrase") {
        args->passphrase = value;
    } else if(arg == "--passphrase-file") {
        // With - as the value this reads standard input while the arguments are still being
        // parsed, before there is a connection.
        if(!read_passphrase_file(value, &args->passphrase, error)) return -1;
    } else if(!parse_security(value, &args->security) || args->security == SecurityUnsupported) {
        *error = "unknown security mode " + value + " (open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition)";
        return -1;
    } else {
        // Tells wifi_connect to use the given mode and skip its scan.
        args->have_security = true;
    }
    // Covers a passphrase from either source. The 63 in the message is typed by hand and has to
    // follow kPassphraseSize.
    if(args->passphrase.size() > kPassphraseSize - 1) {
        *error = "a passphrase has at most 63 characters";
        return -1;
    }
    return 1;
}

// Joins on a client whose channel is already open and returns the exit status. The command name is
// passed in for the error messages.
int wifi_connect(const char* command, hostlink::LinkPort& link, WifiClient& client, const WifiConnectArgs& args) {
    SecurityMode security = args.security;
    // Without a given mode it is taken from a scan. An SSID that does not show up there can be
    // joined only with --security.
    if(!args.have_security) {
        Response scan;
        if(!client.request(make_request(RequestScan), &scan, kShortMs)) return no_answer(command, link);
        bool found = false;
        for(const ScanResult& n : scan.networks) {
            // The comparison is exact, including case. If several access points carry the name,
            // the first in the list decides the mode.
            if(n.ssid == args.ssid) {
                security = SecurityMode(n.security);
                found = true;
                break;
            }
        }
        if(!found) {
            host_error(command, "no network \"" + args.ssid + "\" in range (give --security to join it anyway)");
            return HostExitLinkDied;
        }
    }
    // Caught here, before a request that may take minutes. A passphrase given for an open network
    // is not an error and is passed on.
    if(security != SecurityOpen && args.passphrase.empty()) {
        host_error(command, "\"" + args.ssid + "\" is secured (" + security_name(security) + "): give --passphrase or --passphrase-file");
        return HostExitUsage;
    }
    Response r;
    // Three joins of 120 s take 360 s, so the 400 s limit leaves 40 s for the waits and pauses
    // between them.
    if(!client.request(make_connect_request(args.ssid, args.passphrase, security), &r, kConnectMs))
        return no_answer(command, link);
    int status = answer_status(command, r);
    if(status == HostExitOk) printf("connected to %s (%s)\n", args.ssid.c_str(), security_name(security).c_str());
    return status;
}

int cmd_wifi(const HostOptions& options, int argc, char** argv) {
    // Looks through all arguments ahead of other parsing, so -h after a subcommand prints the help
    // too.
    for(int i = 1; i < argc; i++) {
        if(strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            wifi_usage(stdout);
            return HostExitOk;
        }
    }
    if(argc < 2) return usage_error("init, scan, connect, disconnect or status?");
    std::string what = argv[1];
    WifiConnectArgs connect;
    // Stands for no limit; --count can only replace it with a positive number.
    long count = -1;
    if(what == "connect") {
        // A leading dash is taken for an option where the SSID was left out, so a network whose
        // name begins with one cannot be given.
        if(argc < 3 || argv[2][0] == '-') return usage_error("connect needs the network's SSID");
        connect.ssid = argv[2];
        if(connect.ssid.size() > kSsidSize - 1) return usage_error("an SSID has at most 32 bytes");
        for(int i = 3; i < argc; i++) {
            std::string error;
            // Moves i past an option's value. When it returns 0, i still points at the unknown
            // argument that the error names.
            int taken = wifi_take_connect_option(argc, argv, &i, &connect, &error);
            if(taken < 0) return usage_error(error);
            if(taken == 0) return usage_error(std::string("unknown argument ") + argv[i]);
        }
    } else if(what == "status") {
        for(int i = 2; i < argc; i++) {
            if(strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
                char* end = nullptr;
                count = strtol(argv[++i], &end, 10);
                // A text that is not wholly a number is refused, such as 5x, where end stops at
                // the x. An empty text gives 0 and is refused as well.
                if(count <= 0 || !end || *end) return usage_error("the count must be a positive number");
            } else {
                return usage_error(std::string("unknown argument ") + argv[i]);
            }
        }
    } else if(what == "init" || what == "scan" || what == "disconnect") {
        if(argc > 2) return usage_error(std::string("unknown argument ") + argv[2]);
    } else {
        return usage_error("unknown argument " + what);
    }

    // The arguments are fully checked by now. Connecting power-cycles the co-processor, so a
    // typing mistake must not get this far.
    host_catch_interrupts();
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    // Built on the link, so it is declared after it and destroyed before it.
    WifiClient client(*link);
    HostLinkEnd link_end(link);
    if(!client.open(kAnnounceMs)) {
        // A link that failed during the wait is reported as such, not as a channel that did not
        // open.
        if(link->state() == hostlink::LinkState::Failed) return host_report_link_end(*link);
        host_error("wifi", "the device did not open its Wifi channel within 5 s");
        return HostExitLinkDied;
    }
    if(what == "init") {
        Response r;
        if(!client.request(make_request(RequestInit), &r, kShortMs)) return no_answer("wifi init", *link);
        // The address is printed only for an ok answer; answer_status supplies the error text
        // otherwise and the exit status in both cases.
        if(r.status == StatusOk) printf("%s\n", mac_text(r.hw_address).c_str());
        return answer_status("wifi init", r);
    }
    if(what == "scan") return run_scan(*link, client);
    if(what == "connect") return wifi_connect("wifi connect", *link, client, connect);
    if(what == "disconnect") {
        Response r;
        if(!client.request(make_request(RequestDisconnect), &r, kShortMs)) return no_answer("wifi disconnect", *link);
        if(r.status == StatusOk) printf("disconnected\n");
        return answer_status("wifi disconnect", r);
    }
    // Only status is left, as other words were refused during parsing.
    return run_status(*link, client, count);
}
