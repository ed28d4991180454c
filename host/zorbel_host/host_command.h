// What every zorbel-host subcommand shares: the global options, connecting with uniform error
// reports, exit statuses and Ctrl+C.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/link/link.h"

// Exit statuses of zorbel-host.
enum HostExit {
    HostExitOk = 0,
    HostExitLinkDied = 1,   // the link was up and ended, or a command failed on it
    HostExitUsage = 2,      // bad command line
    HostExitNoDevice = 3,   // nothing answers at the endpoint
    HostExitHandshake = 4,  // the device did not answer with this side's version string
};

struct HostOptions {
    std::string endpoint;      // --connect
    std::string link_version;  // --link-version
    bool verbose = false;      // -v: say on standard error how the link is reached
    bool direct = false;       // --direct: never through an agent
    std::string command;       // the command as an agent tells others of it ("zorbel-host wifi scan")
};

// A subcommand: argv[0] is its name, the rest its own arguments. Returns the exit status.
typedef int (*HostCommandRun)(const HostOptions& options, int argc, char** argv);

struct HostCommand {
    const char* name;
    const char* summary;
    HostCommandRun run;
};

// The subcommand table (commands.cpp).
const std::vector<HostCommand>& host_commands();

// Reaches the device: through a running agent (zorbel-host agent) when one answers at the
// endpoint's agent socket, else by opening the endpoint and synchronising (`observer`, if any,
// sees every frame from the first on). On failure prints the reason (one line on standard
// error), sets *exit_status, returns null.
std::unique_ptr<hostlink::LinkPort> host_connect(const HostOptions& options, int* exit_status,
                                                 hostlink::FrameObserver observer = nullptr,
                                                 hostlink::LinkOptions link_options = {});

// Opens the endpoint and synchronises, never through an agent (the agent's own link).
std::unique_ptr<hostlink::HostLink> host_connect_direct(const HostOptions& options, int* exit_status,
                                                        hostlink::LinkOptions link_options = {},
                                                        hostlink::FrameObserver observer = nullptr);

// Ends a command's link, its reception thread included, when the scope ends. Declare it after
// the clients and locals whose handlers the link calls: that thread must be gone before they are.
template <typename Link>
class HostLinkEnd {
public:
    explicit HostLinkEnd(std::unique_ptr<Link>& link) : link_(link) {}
    ~HostLinkEnd() { link_.reset(); }
    HostLinkEnd(const HostLinkEnd&) = delete;
    HostLinkEnd& operator=(const HostLinkEnd&) = delete;

private:
    std::unique_ptr<Link>& link_;
};

// Reports a link that has ended (unless this side closed it) and returns the matching status.
int host_report_link_end(const hostlink::LinkPort& link);

// Ctrl+C and SIGTERM set a flag instead of ending the program.
void host_catch_interrupts();
bool host_interrupted();

// Parses "all", "none" or a comma-separated list of channel names or numbers.
bool host_parse_channels(const std::string& text, std::vector<uint8_t>* channels);
// Announces each channel; what arrives on them is counted by the link and otherwise dropped.
bool host_open_channels_discarding(hostlink::LinkPort& link, const std::vector<uint8_t>& channels);

// Prints "zorbel-host <command>: <message>" on standard error.
void host_error(const char* command, const std::string& message);

// Options of a subcommand. Whether argv[*i] is the option `name` ("--name VALUE" or
// "--name=VALUE"); then `*value` is its value and *i is at the value's argument. A missing value
// is reported ("NAME needs a value") and sets *failed.
bool host_option(const char* command, int argc, char** argv, int* i, const char* name, std::string* value,
                 bool* failed);
// `text` as a whole number from `min` to `max`; otherwise reports "NAME takes a whole number
// from MIN to MAX, not 'TEXT'" and returns false.
bool host_whole_number(const char* command, const char* name, const std::string& text, long min, long max,
                       long* value);
