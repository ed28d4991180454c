// zorbel-host central: one request to a virtual BLE central of zorbel-coproc's board-control
// endpoint (the simulated air's other side), waiting for the end of what it starts.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/panel/board_client.h"
#include "host/zorbel_host/host_command.h"

namespace {

using json = nlohmann::json;

constexpr const char* kDefaultBoard = "unix:./zorbel-state/board.sock";
// The wait for the connection goes in steps of 50 ms, so this allows up to 40 sleeps before the
// command gives up with HostExitNoDevice.
constexpr uint32_t kConnectWaitMs = 2000;

void central_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host central [--board unix:PATH] [--central NAME] [--timeout MS]\n"
            "                           REQUEST [FIELD=VALUE ...]\n"
            "       zorbel-host central events\n"
            "\n"
            "Sends one request to a virtual BLE central of zorbel-coproc (the board-control\n"
            "endpoint's \"ble_REQUEST\", with \"central\":NAME and the fields given), prints the reply\n"
            "as JSON and, for a request that takes time on air, the event that ends it (scan prints\n"
            "each advertisement until the scan stops). `events` prints every BLE event until Ctrl+C.\n"
            "\n"
            "REQUEST: central, centrals, scan, scan_stop, connect, disconnect, mtu, phy,\n"
            "         connection, discover, read, write, subscribe, confirm, pair, encrypt, forget\n"
            "FIELD=VALUE: true, false, numbers and JSON arrays or objects are taken as such, anything\n"
            "         else as text: address=D4:17:9E:00:00:01 own_address=rpa mtu=247 handle=42\n"
            "         text=hello value=0a0b\n"
            "\n"
            "  --board unix:PATH   the board-control endpoint (default %s)\n"
            "  --central NAME      which central (default \"central\")\n"
            "  --timeout MS        how long to wait for the end event (default 15000)\n"
            "\n"
            "Exit status: 0 done, 1 the request or its operation failed, 2 bad usage, 3 no endpoint.\n",
            kDefaultBoard);
}

// Events that end an operation with a failure.
bool failed_event(const json& event) {
    // A missing key falls back to the empty string, so an event without a type is judged by its
    // "ok" field alone. Only a boolean false there counts as failure; an event with no "ok", or
    // with one of another kind, passes as success.
    std::string type = event.value("type", "");
    if(type == "connect_failed" || type == "pairing_failed" || type == "encryption_failed") return true;
    return event.contains("ok") && event["ok"].is_boolean() && !event["ok"].get<bool>();
}

// Turns the text after the equals sign into the JSON value to send. Only text that starts like a
// number, array or object is given to the parser: 247 becomes a number, while hello and
// D4:17:9E:00:00:01 start with a letter and stay strings. The word null is not special and is sent
// as text.
json parse_field_value(const std::string& text) {
    if(text == "true") return true;
    if(text == "false") return false;
    if(!text.empty() && (text[0] == '[' || text[0] == '{' || text[0] == '-' || isdigit(static_cast<unsigned char>(text[0])))) {
        // The third argument turns exceptions off, so malformed input comes back as a discarded
        // value and falls through to the plain text return. 0a0b takes that way, and so does 007,
        // since JSON allows no leading zeros.
        json parsed = json::parse(text, nullptr, false);
        // "0a0b" or an address is text that merely starts like a number.
        if(!parsed.is_discarded() && (parsed.is_number() || parsed.is_array() || parsed.is_object())) return parsed;
    }
    return text;
}

// Queue between the client's event callback, which appends, and wait_event, which takes from the
// front. The mutex guards the deque on both sides, and arrived is signalled after each append.
struct EventLog {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<json> events;
};

// Takes events in order of arrival until wanted accepts one, which is copied to found. Events
// passed over are gone for later calls. Those queued before the call are looked at first, so an
// end event that overtook the handling of the reply is still found. Both callbacks run with the
// log's mutex held: they must not lock it again, and the client's callback cannot append while
// they work. Returns false on Ctrl+C or at the deadline, leaving found untouched.
bool wait_event(EventLog& log, const std::function<bool(const json&)>& wanted, uint32_t timeout_ms, json* found,
                const std::function<void(const json&)>& on_other = nullptr) {
    // The end is fixed once, on the steady clock, so neither the short waits below nor a stream of
    // unwanted events extends it, and changes of the wall clock have no effect.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(log.mutex);
    for(;;) {
        while(!log.events.empty()) {
            json e = std::move(log.events.front());
            log.events.pop_front();
            if(wanted(e)) {
                *found = e;
                return true;
            }
            if(on_other) on_other(e);
        }
        if(host_interrupted()) return false;
        // Sleeps at most 200 ms at a time so that Ctrl+C is noticed even when no event comes. With
        // 15000 ms allowed, a slice that runs out at 200 ms only goes round the loop again; the
        // wait ends when the slice timed out and the deadline has passed too. The mutex is
        // released while waiting, which lets the callback append.
        if(log.arrived.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) ==
               std::cv_status::timeout &&
           std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

}  // namespace

int cmd_central(const HostOptions& options, int argc, char** argv) {
    (void)options;
    std::string board = kDefaultBoard, name = "central";
    long timeout_ms = 15000;
    std::string request;
    json fields = json::object();
    // Options are recognised only until REQUEST is set. After it each argument must be
    // FIELD=VALUE, except --help and -h, which work in any position.
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool failed = false;
        if(arg == "--help" || arg == "-h") {
            central_usage(stdout);
            return HostExitOk;
        } else if(request.empty() && host_option("central", argc, argv, &i, "--board", &value, &failed)) {
            if(failed) return HostExitUsage;
            board = value;
        } else if(request.empty() && host_option("central", argc, argv, &i, "--central", &value, &failed)) {
            if(failed) return HostExitUsage;
            name = value;
        } else if(request.empty() && host_option("central", argc, argv, &i, "--timeout", &value, &failed)) {
            if(failed || !host_whole_number("central", "--timeout", value, 1, 3600000, &timeout_ms)) return HostExitUsage;
        } else if(request.empty()) {
            if(arg[0] == '-') {
                host_error("central", "unknown option " + arg);
                central_usage(stderr);
                return HostExitUsage;
            }
            request = arg;
        } else {
            // The first equals sign splits the argument, so text=a=b gives the field text the
            // value a=b. An equals sign at position 0 would leave the field without a name and is
            // refused. A field given twice keeps the last value.
            size_t eq = arg.find('=');
            if(eq == std::string::npos || eq == 0) {
                host_error("central", "a field is FIELD=VALUE, not '" + arg + "'");
                return HostExitUsage;
            }
            fields[arg.substr(0, eq)] = parse_field_value(arg.substr(eq + 1));
        }
    }
    if(request.empty()) {
        central_usage(stderr);
        return HostExitUsage;
    }
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if(board.rfind("unix:", 0) != 0) {
        host_error("central", "--board takes unix:PATH, not '" + board + "'");
        return HostExitUsage;
    }

    host_catch_interrupts();
    // Must be declared before client: the callback holds a reference to the log, and locals are
    // destroyed in reverse order, so the log outlives the client.
    EventLog log;
    BoardClient client(
        board,
        [&log](const json& event) {
            // Events of other kinds never enter the queue, so wait_event sees BLE events only.
            if(event.value("event", "") != "ble") return;
            std::lock_guard<std::mutex> guard(log.mutex);
            log.events.push_back(event);
            log.arrived.notify_all();
        },
        nullptr);
    client.start();
    for(uint32_t waited = 0; !client.connected() && waited < kConnectWaitMs; waited += 50) usleep(50 * 1000);
    if(!client.connected()) {
        host_error("central", "no board-control endpoint at " + board + " (is zorbel-coproc running?)");
        return HostExitNoDevice;
    }
    // The client subscribes to every event when it connects; a request to subscribe again makes
    // sure that subscription is in place before the request goes out.
    client.request({{"cmd", "subscribe"}, {"events", json::array({"ble"})}});

    // The predicate does the printing and accepts nothing, so each event is shown and dropped and
    // none is never filled. The loop runs until Ctrl+C in practice, as UINT32_MAX milliseconds is
    // about 49 days. Flushing after each line lets a reader on a pipe see events as they come.
    if(request == "events") {
        json none;
        wait_event(log, [](const json& e) {
            printf("%s\n", e.dump().c_str());
            fflush(stdout);
            return false;
        }, UINT32_MAX, &none);
        return HostExitOk;
    }

    // The fields go in first and cmd and central are set over them, so a field named cmd cannot
    // replace the request, nor can a field named central replace the --central name. For centrals
    // no name is added.
    json message = fields;
    message["cmd"] = "ble_" + request;
    if(request != "centrals") message["central"] = name;
    json reply = client.request(message, 5000);
    reply.erase("id");
    printf("%s\n", reply.dump().c_str());
    fflush(stdout);
    // A reply without "ok" counts as refused.
    if(!reply.value("ok", false)) return HostExitLinkDied;
    // A scan ends with scan_stopped, a disconnection with the link's end: neither has an op.
    bool scanning = request == "scan";
    bool disconnecting = request == "disconnect";
    // Without an op there is nothing to wait for, except after scan and disconnect, which are
    // recognised by the request's name instead.
    if(!reply.contains("op") && !scanning && !disconnecting) return HostExitOk;
    // Zero stands for "no op" here and makes the time-out message below name the request instead
    // of an operation number.
    uint32_t op = reply.contains("op") ? reply["op"].get<uint32_t>() : 0;
    json end;
    auto print = [](const json& e) {
        printf("%s\n", e.dump().c_str());
        fflush(stdout);
    };
    bool ended = wait_event(
        log,
        [&](const json& e) {
            // Events of other centrals are skipped, so work going on there cannot end this wait.
            if(e.value("central", "") != name) return false;
            if(scanning) {
                if(e.value("type", "") == "advertisement") {
                    print(e);
                    return false;
                }
                return e.value("type", "") == "scan_stopped";
            }
            // Either event type ends the wait, and the exit status is 0 for both.
            if(disconnecting) return e.value("type", "") == "disconnected" || e.value("type", "") == "connect_failed";
            return e.contains("op") && e["op"] == op;
        },
        uint32_t(timeout_ms), &end);
    if(!ended) {
        host_error("central", "no end of " + (op ? "operation " + std::to_string(op) : request) + " within " +
                                  std::to_string(timeout_ms) + " ms");
        return HostExitLinkDied;
    }
    print(end);
    // Has to come before failed_event, which would turn a connect_failed that ended the
    // disconnection into a failure.
    if(disconnecting) return HostExitOk;
    return failed_event(end) ? HostExitLinkDied : HostExitOk;
}
