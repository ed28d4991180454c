/*
 * Provides the plumbing between the command line and a working link. host_connect() tries the
 * agent's socket first and falls back to host_connect_direct() only when no agent is there; either
 * way the caller gets a LinkPort, or null with the exit status set and the reason printed. When
 * the link ends, host_report_link_end() turns its state into an exit status. The option and
 * channel parsers report bad input through their return values and leave it to the caller to stop.
 */
#include "host/zorbel_host/host_command.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "host/link/agent.h"
#include "host/link/socket_transport.h"

namespace {

// Set by the signal handler and never cleared, so after the first signal host_interrupted() stays
// true. The handler does no other work, because little else is permitted inside one.
std::atomic<bool> interrupted{false};

void on_interrupt(int) { interrupted = true; }

}  // namespace

void host_error(const char* command, const std::string& message) {
    fprintf(stderr, "zorbel-host %s: %s\n", command, message.c_str());
}

bool host_option(const char* command, int argc, char** argv, int* i, const char* name, std::string* value,
                 bool* failed) {
    size_t n = strlen(name);
    const char* arg = argv[*i];
    if(strncmp(arg, name, n) != 0) return false;
    if(arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    // The name must match as a whole: "--hw-version-text" begins with "--hw-version" but has '-'
    // at this place, so it is not taken for it.
    if(arg[n] != '\0') return false;
    // The result is still true, since the option was recognised; callers have to look at *failed
    // before using *value.
    if(*i + 1 >= argc) {
        host_error(command, std::string(name) + " needs a value");
        *failed = true;
        return true;
    }
    *value = argv[++*i];
    return true;
}

bool host_whole_number(const char* command, const char* name, const std::string& text, long min, long max,
                       long* value) {
    char* end = nullptr;
    // strtol reports overflow only through errno and does not reset it on success, so it is
    // cleared first.
    errno = 0;
    long number = strtol(text.c_str(), &end, 10);
    // strtol would skip leading blanks and accept a '+'; the test of the first character refuses "
    // 5" and "+5". Empty text needs its own test because there *end is already '\0'. A lone "-"
    // passes here but fails on *end.
    bool digits = !text.empty() && (isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
    if(!digits || *end != '\0' || errno != 0 || number < min || number > max) {
        host_error(command, std::string(name) + " takes a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'");
        return false;
    }
    *value = number;
    return true;
}

std::unique_ptr<hostlink::HostLink> host_connect_direct(const HostOptions& options, int* exit_status,
                                                        hostlink::LinkOptions link_options,
                                                        hostlink::FrameObserver observer) {
    std::string error;
    hostlink::OpenError kind = hostlink::OpenError::None;
    std::unique_ptr<hostlink::Transport> transport = hostlink::open_endpoint(options.endpoint, &error, &kind);
    if(!transport) {
        fprintf(stderr, "zorbel-host: %s\n", error.c_str());
        *exit_status = kind == hostlink::OpenError::NoDevice ? HostExitNoDevice : HostExitUsage;
        return nullptr;
    }
    // Replaces whatever version the caller put into link_options.
    link_options.version = options.link_version;
    auto link = std::make_unique<hostlink::HostLink>(hostlink::system_platform(), std::move(transport), link_options);
    // Has to come before connect(), or the observer would miss the frames of the handshake.
    if(observer) link->set_observer(std::move(observer));
    if(!link->connect()) {
        fprintf(stderr, "zorbel-host: %s: %s\n", options.endpoint.c_str(), link->error_message().c_str());
        *exit_status = link->error() == hostlink::LinkError::Handshake ? HostExitHandshake : HostExitLinkDied;
        return nullptr;
    }
    *exit_status = HostExitOk;
    return link;
}

std::unique_ptr<hostlink::LinkPort> host_connect(const HostOptions& options, int* exit_status,
                                                 hostlink::FrameObserver observer,
                                                 hostlink::LinkOptions link_options) {
    if(!options.direct) {
        // The socket path derives from the endpoint, so an agent is found only by commands that
        // name the endpoint it serves.
        std::string path = hostlink::agent_socket_path(options.endpoint);
        auto agent = std::make_unique<hostlink::AgentClient>();
        agent->set_label(options.command);
        agent->set_notice_handler([](const std::string& text) { fprintf(stderr, "zorbel-host: %s\n", text.c_str()); });
        bool absent = false;
        if(agent->connect(path, options.link_version, &absent)) {
            if(options.verbose) fprintf(stderr, "zorbel-host: through the agent at %s\n", path.c_str());
            // The observer is moved only on this path or in the direct call below, never in both.
            // link_options apply to a direct link alone.
            if(observer) agent->set_observer(std::move(observer));
            *exit_status = HostExitOk;
            return agent;
        }
        // An agent that is there but fails the connection ends the attempt; only an absent one
        // leads on to the direct link.
        if(!absent) {
            fprintf(stderr, "zorbel-host: %s\n", agent->error_message().c_str());
            *exit_status = HostExitLinkDied;
            return nullptr;
        }
    }
    if(options.verbose) fprintf(stderr, "zorbel-host: connecting directly to %s\n", options.endpoint.c_str());
    return host_connect_direct(options, exit_status, link_options, std::move(observer));
}

int host_report_link_end(const hostlink::LinkPort& link) {
    // A link that is still up, or that this side closed, counts as success.
    if(link.state() != hostlink::LinkState::Failed || link.error() == hostlink::LinkError::Closed) return HostExitOk;
    fprintf(stderr, "zorbel-host: the link died: %s\n", link.error_message().c_str());
    return link.error() == hostlink::LinkError::Handshake ? HostExitHandshake : HostExitLinkDied;
}

void host_catch_interrupts() {
    struct sigaction action;
    // Leaves sa_flags at 0, without SA_RESTART, so that a blocking call such as read() returns
    // with EINTR and its loop can check host_interrupted().
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool host_interrupted() { return interrupted; }

bool host_parse_channels(const std::string& text, std::vector<uint8_t>* channels) {
    channels->clear();
    if(text == "none") return true;
    if(text == "all") {
        for(uint8_t c = 0; c < hostlink::kChannelCount; c++) channels->push_back(c);
        return true;
    }
    size_t start = 0;
    // The bound includes text.size() so that the empty item after a last comma, as in "1,", still
    // reaches parse_channel(). Repeated channels are kept as often as they are named.
    while(start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint8_t channel = 0;
        if(!hostlink::parse_channel(item, &channel)) return false;
        channels->push_back(channel);
        if(comma == std::string::npos) break;
        start = comma + 1;
    }
    return !channels->empty();
}

bool host_open_channels_discarding(hostlink::LinkPort& link, const std::vector<uint8_t>& channels) {
    // Stops at the first channel that cannot be opened; those opened before it stay open.
    for(uint8_t channel : channels)
        if(!link.open_channel(channel, [](const uint8_t*, size_t) {})) return false;
    return true;
}
