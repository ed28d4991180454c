// zorbel-host ble: the host application of the device's BLE peripheral (serve), and the
// peripheral's system commands (status, disable, forget), on the Ble channel.
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/link/ble_client.h"
#include "host/link/ble_gatt_file.h"
#include "host/zorbel_host/host_command.h"

namespace {

namespace ble = hostlink::ble;

constexpr uint32_t kOpenTimeoutMs = 5000;
constexpr uint32_t kCommandTimeoutMs = 5000;
// Enable and Disable wait for the radio side; ForgetPairing may wait for a disconnection.
constexpr uint32_t kRadioTimeoutMs = 15000;

void ble_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host ble serve FILE [--notify NAME=VALUE ...] [--interval MS]\n"
            "       zorbel-host ble status | disable | forget | services\n"
            "\n"
            "serve      defines the six GATT services with the values of FILE (JSON; see the README\n"
            "           and examples/ble-gatt.json), enables the peripheral and serves it: prints each\n"
            "           write of the central and each connection report, sends the values typed on\n"
            "           standard input to the central, until Ctrl+C (then disables it)\n"
            "status     the peripheral's status and the connected central\n"
            "disable    stops advertising and ends a connection\n"
            "forget     deletes the bond, so that any central may connect again\n"
            "services   the services and characteristics the device offers\n"
            "\n"
            "  --notify NAME=VALUE  sent to the central each time one is connected (repeatable)\n"
            "  --interval MS        and again every MS milliseconds while it stays connected\n"
            "\n"
            "Lines on standard input while serving:\n"
            "  set NAME VALUE      a new value (notified or indicated when the central subscribed)\n"
            "  notify NAME VALUE   the same\n"
            "  status | forget | disable | enable | quit\n"
            "NAME is a characteristic's name or UUID (\"Uart Tx\", or SERVICE/NAME); VALUE is text, or\n"
            "hex:0A0B, u8:N, u16:N, u32:N.\n");
}

// Keeps lines whole on standard output: the main loop and the client's event callbacks both print
// through say().
std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> guard(out_mutex);
    printf("%s\n", line.c_str());
    // On a pipe stdout is buffered in blocks; flushing after each line lets a reader see events as
    // they happen.
    fflush(stdout);
}

// Both indexes must lie within the table of ble::services(); callers pass indexes that came from a
// resolved name or from the client.
std::string char_name(size_t service, size_t characteristic) {
    return ble::services()[service].characteristics[characteristic].name;
}

// The address is added only for a connected central and only when the report has one; the answer
// to enable() is passed in with an empty address.
std::string describe_status(const ble::StatusReport& report) {
    std::string text = ble::status_name(report.status);
    if(report.status == uint8_t(ble::Status::Connected) && !report.address.empty()) text += " " + report.address;
    if(report.status == uint8_t(ble::Status::Advertising)) text += " (open to every central)";
    if(report.status == uint8_t(ble::Status::Connectable)) text += " (to the bonded central only)";
    return text;
}

// A client on a fresh link: the channel opened. Null (with the exit status) when that failed.
struct Session {
    std::unique_ptr<hostlink::LinkPort> link;
    std::unique_ptr<hostlink::BleClient> client;
    // The client's task sends on the link and the link's reception thread calls the client: the
    // task ends first, then the link with its thread, then the client.
    ~Session() {
        if(client) client->stop();
        link.reset();
        client.reset();
    }
};

// Fills the session step by step. On failure it returns false with the exit status in *status, and
// whatever was already made stays in the session for its destructor to take down in order.
bool open_session(const HostOptions& options, hostlink::BleClient::Events events, Session* session, int* status) {
    session->link = host_connect(options, status);
    if(!session->link) return false;
    session->client = std::make_unique<hostlink::BleClient>(*session->link, std::move(events));
    std::string error;
    if(!session->client->open(kOpenTimeoutMs, &error)) {
        host_error("ble", error);
        *status = session->link->state() == hostlink::LinkState::Failed ? host_report_link_end(*session->link)
                                                                        : HostExitLinkDied;
        return false;
    }
    return true;
}

// A request can fail because the link died under it. In that case the way the link ended sets the
// exit status, otherwise it is HostExitLinkDied.
int fail(Session& session, const std::string& error) {
    host_error("ble", error);
    if(session.link->state() == hostlink::LinkState::Failed) return host_report_link_end(*session.link);
    return HostExitLinkDied;
}

// Runs one request on a session of its own. cmd_ble() lets only status, disable and forget
// through, so the last branch is forget.
int run_simple(const HostOptions& options, const std::string& what) {
    Session session;
    int status = HostExitOk;
    // The empty Events leave the callbacks unset, so these short commands print their own result
    // and no reports.
    if(!open_session(options, {}, &session, &status)) return status;
    std::string error;
    hostlink::BleClient& client = *session.client;
    if(what == "status") {
        ble::StatusReport report;
        if(!client.get_status(kCommandTimeoutMs, &report, &error)) return fail(session, error);
        printf("ble: %s\n", describe_status(report).c_str());
    } else if(what == "disable") {
        if(!client.disable(kRadioTimeoutMs, &error)) return fail(session, error);
        printf("ble: disabled\n");
    } else {
        bool deleted = false;
        if(!client.forget(kRadioTimeoutMs, &deleted, &error)) return fail(session, error);
        printf("ble: %s\n", deleted ? "the bond is deleted; any central may connect" : "there was no bond");
    }
    return HostExitOk;
}

// Prints from the built-in table alone, so it needs neither a device nor an agent.
int print_services() {
    for(const ble::ServiceInfo& service : ble::services()) {
        printf("%s (%s)\n", service.name, service.uuid);
        for(const ble::CharacteristicInfo& c : service.characteristics) {
            // A capacity of 0 marks a characteristic whose size is set by its first value rather
            // than by the table.
            std::string capacity = c.capacity == 1 ? "1 byte" : c.capacity ? std::to_string(c.capacity) + " bytes" : "the first value's size";
            printf("  %-18s %-36s %-16s %s\n", c.name, c.uuid, ble::properties_text(c.properties).c_str(),
                   capacity.c_str());
        }
    }
    return HostExitOk;
}

// ---- serve

struct Notify {
    ble::CharacteristicRef ref;
    std::vector<uint8_t> value;
};

// Shared by the main loop, the input thread and the client's callbacks. The definition, the
// notifies and the interval are filled in before the link is opened and only read afterwards; the
// flags are atomic, and lines is guarded by queue_mutex.
struct Server {
    Session session;
    ble::GattDefinition definition;
    std::vector<Notify> notifies;
    long interval_ms = 0;
    std::atomic<bool> connected{false};
    std::atomic<bool> connected_changed{false};
    std::atomic<bool> quit{false};
    std::mutex queue_mutex;
    std::vector<std::string> lines;  // typed on standard input, not yet handled
};

// Splits "NAME VALUE" where NAME may hold spaces: quoted, or the longest known name in front.
bool split_name_value(const std::string& rest, ble::CharacteristicRef* ref, std::vector<uint8_t>* value,
                      std::string* error) {
    std::string name, value_text;
    if(!rest.empty() && rest[0] == '"') {
        size_t end = rest.find('"', 1);
        if(end == std::string::npos) {
            *error = "a quote without its end";
            return false;
        }
        name = rest.substr(1, end - 1);
        // With "Uart Tx" in quotes followed by a space and hello, end is 8, the name is Uart Tx
        // and the value is hello. Just one space is dropped, so further ones belong to the value.
        value_text = end + 1 < rest.size() ? rest.substr(end + 1) : "";
        if(!value_text.empty() && value_text[0] == ' ') value_text.erase(0, 1);
        if(!ble::find_characteristic_ref(name, ref, error)) return false;
    } else {
        // Every space is a place the name may end: the longest name that is known wins.
        bool found = false;
        // For Uart Tx hello world the ends tried are 19, 13 and 7; the last gives the name Uart Tx
        // and the value hello world. Starting with the whole text lets a bare name be recognised,
        // so the error is about the missing value and not the name. Empty text skips the loop and
        // is reported as having no characteristic.
        for(size_t at = rest.size(); at != std::string::npos && at > 0; at = rest.rfind(' ', at - 1)) {
            std::string candidate = rest.substr(0, at);
            // Failed candidates are expected on the way to the right one, so their messages are
            // dropped and one error about the whole text is given at the end.
            std::string ignored;
            if(ble::find_characteristic_ref(candidate, ref, &ignored)) {
                name = candidate;
                value_text = at < rest.size() ? rest.substr(at + 1) : "";
                found = true;
                break;
            }
            if(at == 0) break;
        }
        if(!found) {
            *error = "no characteristic at the start of '" + rest + "'";
            return false;
        }
    }
    if(value_text.empty()) {
        *error = "no value after " + name;
        return false;
    }
    return ble::parse_value_text(value_text, value, error);
}

// A failure is printed and goes no further: one refused value does not end the serving.
void send_value(Server& server, const ble::CharacteristicRef& ref, const std::vector<uint8_t>& value) {
    std::string error;
    if(!server.session.client->update(ref.service, ref.characteristic, value, kCommandTimeoutMs, &error)) {
        say("error: " + error);
        return;
    }
    say("sent " + char_name(ref.service, ref.characteristic) + ": " + ble::describe_value(value));
}

// Handles typed lines and the echo lines queued by the write callback alike, on the main loop,
// where waiting for the device's answer holds up neither the input thread nor the client's task.
void handle_line(Server& server, std::string line) {
    while(!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if(start == std::string::npos) return;
    line = line.substr(start);
    // Without a space find() returns npos, so the whole line becomes the word and rest stays
    // empty.
    std::string word = line.substr(0, line.find(' '));
    std::string rest = word.size() < line.size() ? line.substr(word.size() + 1) : "";
    hostlink::BleClient& client = *server.session.client;
    std::string error;
    if(word == "set" || word == "notify") {
        ble::CharacteristicRef ref;
        std::vector<uint8_t> value;
        if(!split_name_value(rest, &ref, &value, &error)) {
            say("error: " + error);
            return;
        }
        send_value(server, ref, value);
    } else if(word == "status") {
        ble::StatusReport report;
        if(client.get_status(kCommandTimeoutMs, &report, &error))
            say("status: " + describe_status(report));
        else
            say("error: " + error);
    } else if(word == "forget") {
        bool deleted = false;
        if(client.forget(kRadioTimeoutMs, &deleted, &error))
            say(deleted ? "forgotten: the bond is deleted" : "forgotten: there was no bond");
        else
            say("error: " + error);
    } else if(word == "disable") {
        if(client.disable(kRadioTimeoutMs, &error))
            say("disabled");
        else
            say("error: " + error);
    } else if(word == "enable") {
        uint8_t status = 0;
        if(client.enable(kRadioTimeoutMs, &status, &error))
            say("enabled: " + describe_status({status, ""}));
        else
            say("error: " + error);
    } else if(word == "quit" || word == "exit") {
        // Only raises the flag. Lines already taken from the queue are still handled before
        // serve() leaves its loop and disables the peripheral.
        server.quit = true;
    } else if(word == "help") {
        say("set NAME VALUE | notify NAME VALUE | status | forget | disable | enable | quit");
    } else {
        say("error: unknown command '" + word + "' (help lists them)");
    }
}

// Reads standard input into the server's line queue until it ends.
void read_input(Server* server) {
    // A line may arrive in several reads; the bytes after the last newline wait here for the rest.
    std::string pending;
    char buffer[512];
    while(!server->quit) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The limit of 200 ms brings the thread back to check quit, so the join in serve() ends
        // soon even when nobody types.
        int ready = poll(&p, 1, 200);
        if(ready <= 0) continue;
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if(n <= 0) return;  // the end of input: serving goes on
        pending.append(buffer, size_t(n));
        size_t newline;
        while((newline = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> guard(server->queue_mutex);
            // The newline is cut off here; a carriage return before it stays and is trimmed by
            // handle_line().
            server->lines.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
}

// The order matters: first init, then each service, then the check that the device calls itself
// Ready, and only then enable, so that a central does not meet a half-defined peripheral.
bool set_up(Server& server, std::string* error) {
    hostlink::BleClient& client = *server.session.client;
    if(!client.init(kCommandTimeoutMs, error)) return false;
    for(size_t service = 0; service < ble::kServiceCount; service++) {
        // A service that FILE does not mention is defined all the same, with an empty set of
        // values.
        std::map<size_t, std::vector<uint8_t>> values;
        auto it = server.definition.values.find(service);
        if(it != server.definition.values.end()) values = it->second;
        if(!client.init_service(service, values, kCommandTimeoutMs, error)) return false;
    }
    ble::StatusReport report;
    if(!client.get_status(kCommandTimeoutMs, &report, error)) return false;
    // Accepted services are not enough: the device itself must report Ready before the radio is
    // enabled.
    if(report.status != uint8_t(ble::Status::Ready)) {
        *error = "the services are initialised, but the device says " + ble::status_name(report.status);
        return false;
    }
    uint8_t status = 0;
    if(!client.enable(kRadioTimeoutMs, &status, error)) return false;
    say("ble: services defined; " + describe_status({status, ""}));
    return true;
}

// Loads the file, connects, defines the services, then loops over queued lines and due
// notifications until quit, Ctrl+C or a dead link. The file comes first, so a mistake in it is
// found without a connection.
int serve(const HostOptions& options, const std::string& file, Server& server) {
    std::string error;
    if(!ble::load_gatt_definition(file, &server.definition, &error)) {
        host_error("ble", error);
        return HostExitUsage;
    }
    // Caught from here on, so that Ctrl+C leaves the loop below and the peripheral can be disabled
    // before the exit.
    host_catch_interrupts();
    hostlink::BleClient::Events events;
    events.status = [&server](const ble::StatusReport& report) {
        bool now = report.status == uint8_t(ble::Status::Connected);
        // exchange() returns the previous state, so the flag is raised only by a change; a
        // repeated Connected report does not send the notifies again.
        if(now != server.connected.exchange(now)) server.connected_changed = true;
        say("status: " + describe_status(report));
    };
    events.write = [&server](size_t service, size_t characteristic, const std::vector<uint8_t>& value) {
        say("write " + char_name(service, characteristic) + ": " + ble::describe_value(value));
        // FILE can map a written characteristic to one that echoes it. The bytes 0x0A 0x0B then
        // become the line set SERVICE/NAME hex:0a0b, which goes through the same queue as typed
        // input.
        auto echo = server.definition.echo.find({service, characteristic});
        if(echo == server.definition.echo.end()) return;
        // Sent from the main loop: this callback runs on the client's own task.
        std::lock_guard<std::mutex> guard(server.queue_mutex);
        std::string line = "set " + std::string(ble::services()[echo->second.service].name) + "/" +
                           char_name(echo->second.service, echo->second.characteristic) + " hex:";
        for(uint8_t b : value) {
            // Room for two digits and the terminating zero.
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", b);
            line += hex;
        }
        server.lines.push_back(line);
    };
    events.problem = [](const std::string& text) { say("warning: " + text); };
    int status = HostExitOk;
    // Callbacks can run from here on, which is why server.definition had to be loaded before.
    if(!open_session(options, std::move(events), &server.session, &status)) return status;
    if(!set_up(server, &error)) return fail(server.session, error);

    // Started after the last early return: leaving the function with a thread that has not been
    // joined would terminate the program.
    std::thread input(read_input, &server);
    uint64_t next_notify = 0;
    hostlink::Platform& platform = server.session.link->platform();
    while(!host_interrupted() && !server.quit) {
        // Paces the loop as well as watching the link, so a queued line waits about one such
        // interval when no request is running.
        if(server.session.link->wait_failed(50)) break;
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(server.queue_mutex);
            // The lines are swapped out and handled without the lock, because a request may wait
            // seconds for the device and both the input thread and the write callback must be able
            // to queue meanwhile.
            lines.swap(server.lines);
        }
        for(const std::string& line : lines) handle_line(server, line);
        // The flag is raised by a disconnection too, so connected is asked as well; exchange()
        // comes first and clears the flag in either case. A drop and a new connection between two
        // rounds still count as just connected.
        bool just_connected = server.connected_changed.exchange(false) && server.connected;
        // An interval of 0 means no repetition: the values then go out once per connection.
        bool due = server.connected && server.interval_ms > 0 && platform.now_ms() >= next_notify;
        if(!server.notifies.empty() && (just_connected || due)) {
            for(const Notify& n : server.notifies) send_value(server, n.ref, n.value);
            // Counted from the end of the sending: with an interval of 1000 and a round that
            // finishes at 5030, the next is due at 6030. A new connection does not wait for that
            // time.
            next_notify = platform.now_ms() + uint64_t(server.interval_ms);
        }
    }
    // After Ctrl+C or a dead link quit is still false, and it is the flag read_input() watches;
    // without this line join() could wait for as long as standard input stays open.
    server.quit = true;
    input.join();
    // A dead link cannot carry the disable request, so its end is reported instead.
    if(server.session.link->state() == hostlink::LinkState::Failed) return host_report_link_end(*server.session.link);
    // The peripheral stops with its host application.
    server.session.client->disable(kRadioTimeoutMs, &error);
    say("ble: disabled");
    return HostExitOk;
}

}  // namespace

int cmd_ble(const HostOptions& options, int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    // Asking for help prints to standard output and succeeds; giving no command prints the same
    // text to standard error as a usage error.
    if(what.empty() || what == "--help" || what == "-h") {
        ble_usage(what.empty() ? stderr : stdout);
        return what.empty() ? HostExitUsage : HostExitOk;
    }
    if(what == "services") return print_services();
    if(what == "status" || what == "disable" || what == "forget") {
        if(argc > 2) {
            host_error("ble", std::string("ble ") + what + " takes no arguments");
            return HostExitUsage;
        }
        return run_simple(options, what);
    }
    if(what != "serve") {
        host_error("ble", "unknown command " + what);
        ble_usage(stderr);
        return HostExitUsage;
    }
    // Made before the options are read, as they are stored straight into it.
    Server server;
    std::string file;
    for(int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool failed = false;
        if(arg == "--help" || arg == "-h") {
            ble_usage(stdout);
            return HostExitOk;
        } else if(host_option("ble", argc, argv, &i, "--notify", &value, &failed)) {
            // host_option() returns true once the argument is this option, even if its value is
            // unusable; failed tells the two apart.
            if(failed) return HostExitUsage;
            // The first equals sign splits the argument, so a value may contain more of them:
            // A=b=c gives the name A and the value b=c.
            size_t eq = value.find('=');
            Notify n;
            std::string error;
            // Names and values are resolved while parsing, so a typing error ends the command
            // before it connects. A value that comes out empty is refused as well.
            if(eq == std::string::npos || !ble::find_characteristic_ref(value.substr(0, eq), &n.ref, &error) ||
               !ble::parse_value_text(value.substr(eq + 1), &n.value, &error) || n.value.empty()) {
                // A missing equals sign leaves no error text; the message then shows the argument
                // itself.
                host_error("ble", "--notify takes NAME=VALUE: " + (error.empty() ? value : error));
                return HostExitUsage;
            }
            server.notifies.push_back(n);
        } else if(host_option("ble", argc, argv, &i, "--interval", &value, &failed)) {
            // Accepts 10 ms to 3,600,000 ms, which is one hour. Without the option interval_ms
            // keeps its 0 and nothing is repeated.
            if(failed || !host_whole_number("ble", "--interval", value, 10, 3600000, &server.interval_ms))
                return HostExitUsage;
        } else if(arg[0] == '-' || !file.empty()) {
            // Reached by an unknown option and also by a second file name, since only one
            // definition can be served.
            host_error("ble", "unknown argument " + arg);
            ble_usage(stderr);
            return HostExitUsage;
        } else {
            file = arg;
        }
    }
    if(file.empty()) {
        host_error("ble", "ble serve needs a GATT definition file");
        return HostExitUsage;
    }
    return serve(options, file, server);
}
