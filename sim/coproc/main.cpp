// zorbel-coproc: the co-processor firmware running as a Linux process on the host kernel and the
// virtual chip.
//
// Power: on a board both chips power up together, and the host link's 2-second sync budget
// assumes it. So by default the co-processor is powered on when the first host connects to the
// host-link endpoint. The device's link never resynchronises; a host that connects after the
// previous host has gone therefore power-cycles the co-processor (the firmware restarts from
// reset; the state folder stays). `--power-on start` boots at once instead.
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "sim/board/board_control.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_uart_endpoint.h"
#include "sim/coproc/state_folder.h"
#include "sim/image/firmware_image.h"
#include "sim/image/firmware_libc.h"
#include "sim/kernel/host_kernel.h"
#include "sim/nvm3/nvm3_sim.h"
#include "sim/nwp/ble/ble_board.h"
#include "sim/nwp/ble/ble_sim.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_board.h"
#include "sim/nwp/nwp_lan.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "version/version.h"

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInUse = 3;
constexpr int kExitCrash = 70;

struct Options {
    std::string state = "./zorbel-state";
    std::string host_link;  // default: unix:STATE/host-link.sock
    std::string board;      // default: unix:STATE/board.sock
    std::string log_file;   // default: standard output
    bool paced = true;
    bool power_on_start = false;
    bool halt_on_crash = false;
    HkClock clock = HkClockReal;
    // The network processor's surroundings.
    std::string air;  // --air FILE (default STATE/air.json)
    std::string lan;  // --lan unix:PATH|tap:NAME (default unix:STATE/lan.sock)
};

const char kUsage[] =
    "usage: zorbel-coproc [options]\n"
    "\n"
    "Runs the co-processor firmware on the virtual chip. Its log port is standard output.\n"
    "\n"
    "  --state DIR              folder of everything the device keeps across power cycles\n"
    "                           (default ./zorbel-state)\n"
    "  --host-link ENDPOINT     where the host link's UART leads: unix:PATH (default\n"
    "                           DIR/host-link.sock), tcp:[ADDR:]PORT (loopback unless named), pty\n"
    "  --board unix:PATH        board-control endpoint: buttons, switch, encoder, the light\n"
    "                           (default DIR/board.sock)\n"
    "  --log FILE               write the log port to FILE instead of standard output\n"
    "  --link-speed paced|unpaced\n"
    "                           pace the host link at its line rate (default) or move bytes\n"
    "                           as fast as the host can\n"
    "  --power-on connect|start power the co-processor on when the first host connects\n"
    "                           (default) or at once\n"
    "  --halt-on-crash          after a crash report stay halted (for a debugger) instead of\n"
    "                           exiting with status 70\n"
    "  --clock real|virtual     simulated time: the wall clock (default) or virtual time\n"
    "  --air FILE               the access points on the air (JSON; default DIR/air.json,\n"
    "                           written with the default set when missing)\n"
    "  --lan unix:PATH|tap:NAME the LAN behind the access points: a datagram socket (default\n"
    "                           DIR/lan.sock) or a Linux TAP device\n"
    "  --version                print the build's version record and the link version\n"
    "  --help                   this text\n";

[[noreturn]] void usage_error(const std::string& message) {
    fprintf(stderr, "zorbel-coproc: %s\n(see zorbel-coproc --help)\n", message.c_str());
    exit(kExitUsage);
}

void print_version() {
    const Version* v = version_get();
    if(v) {
        printf("version: %s\n", v->version);
        printf("git-hash: %s\n", v->git_hash);
        printf("git-branch: %s\n", v->git_branch);
        printf("git-branch-number: %s\n", version_get_gitbranchnum(v));
        printf("build-date: %s\n", v->build_date);
        printf("dirty: %s\n", v->build_is_dirty ? "yes" : "no");
        printf("target: %u\n", unsigned(v->target));
        printf("firmware-origin: %s\n", v->firmware_origin);
        printf("git-origin: %s\n", v->git_origin);
    } else {
        printf("version: %s (no build info)\n", version_get_version(nullptr));
    }
    printf("link-version: %s\n", version_get_link_version());
}

Options parse(int argc, char** argv) {
    Options o;
    enum { OptState = 1, OptHostLink, OptBoard, OptLog, OptLinkSpeed, OptPowerOn, OptHalt, OptClock, OptVersion, OptHelp };
    // The network processor's options.
    enum { OptAir = 100, OptLan };
    static const option longs[] = {
        {"state", required_argument, nullptr, OptState},
        {"host-link", required_argument, nullptr, OptHostLink},
        {"board", required_argument, nullptr, OptBoard},
        {"log", required_argument, nullptr, OptLog},
        {"link-speed", required_argument, nullptr, OptLinkSpeed},
        {"power-on", required_argument, nullptr, OptPowerOn},
        {"halt-on-crash", no_argument, nullptr, OptHalt},
        {"clock", required_argument, nullptr, OptClock},
        {"version", no_argument, nullptr, OptVersion},
        {"help", no_argument, nullptr, OptHelp},
        {"air", required_argument, nullptr, OptAir},
        {"lan", required_argument, nullptr, OptLan},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    // The leading ':' tells a missing value (':') from an unknown option ('?').
    while((c = getopt_long(argc, argv, ":", longs, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        switch(c) {
        case OptState:
            o.state = arg;
            break;
        case OptHostLink:
            o.host_link = arg;
            break;
        case OptBoard:
            o.board = arg;
            break;
        case OptLog:
            o.log_file = arg;
            break;
        case OptLinkSpeed:
            if(arg == "paced")
                o.paced = true;
            else if(arg == "unpaced")
                o.paced = false;
            else
                usage_error("--link-speed takes paced or unpaced, not '" + arg + "'");
            break;
        case OptPowerOn:
            if(arg == "connect")
                o.power_on_start = false;
            else if(arg == "start")
                o.power_on_start = true;
            else
                usage_error("--power-on takes connect or start, not '" + arg + "'");
            break;
        case OptHalt:
            o.halt_on_crash = true;
            break;
        case OptClock:
            if(arg == "real")
                o.clock = HkClockReal;
            else if(arg == "virtual")
                o.clock = HkClockVirtual;
            else
                usage_error("--clock takes real or virtual, not '" + arg + "'");
            break;
        case OptAir:
            o.air = arg;
            break;
        case OptLan:
            if(arg.rfind("unix:", 0) != 0 && arg.rfind("tap:", 0) != 0)
                usage_error("--lan takes unix:PATH or tap:NAME, not '" + arg + "'");
            if(arg == "unix:") usage_error("--lan: unix: needs a path");
            // A network device's name has room for 15 characters (IFNAMSIZ).
            if(arg.rfind("tap:", 0) == 0 && (arg.size() == 4 || arg.size() > 4 + 15))
                usage_error("--lan: a TAP device name has 1 to 15 characters, not '" + arg.substr(4) + "'");
            o.lan = arg;
            break;
        case OptVersion:
            print_version();
            exit(0);
        case OptHelp:
            fputs(kUsage, stdout);
            exit(0);
        case ':':
            usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default: {
            std::string given = argv[optind - 1];
            size_t equals = given.find('=');
            if(given.compare(0, 2, "--") == 0 && equals != std::string::npos) {
                std::string name = given.substr(0, equals);
                for(const option* known = longs; known->name; known++)
                    if(name == std::string("--") + known->name) usage_error("option " + name + " takes no value");
            }
            usage_error("unknown option " + given);
        }
        }
    }
    if(optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if(o.state.empty()) usage_error("--state needs a folder");
    if(o.host_link.empty()) o.host_link = "unix:" + o.state + "/host-link.sock";
    if(o.board.empty()) o.board = "unix:" + o.state + "/board.sock";
    // The endpoints' texts are checked before anything is made.
    std::string error;
    if(!chip_uart_endpoint_check(o.host_link.c_str(), &error)) usage_error("--host-link: " + error);
    if(!board_control_check(o.board, &error)) usage_error("--board: " + error);
    return o;
}

// What the main thread reacts to.
enum class Event { PeerConnected, PeerLeft, Halted, Quit };

struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Event> queue;
    uint64_t posted = 0;
    uint64_t handled = 0;
    bool closed = false;  // the main thread takes no more events
    void post(Event e) {
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(e);
        posted++;
        cv.notify_all();
    }
    // Posts and waits until the main thread has handled the event (or takes no more).
    void post_and_wait(Event e) {
        std::unique_lock<std::mutex> lock(mutex);
        queue.push_back(e);
        uint64_t ticket = ++posted;
        cv.notify_all();
        cv.wait(lock, [&] { return handled >= ticket || closed; });
    }
    Event take() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return !queue.empty(); });
        Event e = queue.front();
        queue.pop_front();
        return e;
    }
    void done() {
        std::lock_guard<std::mutex> guard(mutex);
        handled++;
        cv.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        cv.notify_all();
    }
};

// Never destroyed: the endpoint's thread may still wait in it when the program ends early.
Events& events = *new Events();

void on_halt() { events.post(Event::Halted); }

void run_firmware(void*) { fw_main(); }

class Coprocessor {
public:
    Coprocessor(HkClock clock, BoardControl* board) : clock_(clock), board_(board) {}

    bool powered() const { return cpu_.joinable(); }

    void power_on() {
        sim_image_reset();
        chip_power_on_reset();
        nwp_power_on_reset();
        nwp_security_sim_power_on();
        HkConfig config{clock_};
        hk_init(&config);
        hk_set_halt_hook(on_halt);
        ble_sim_power_on();
        cpu_ = std::thread([] { hk_run_main(run_firmware, nullptr); });
        board_control_set_powered(board_, true);
    }

    void power_off() {
        if(!powered()) return;
        ble_sim_power_off();
        hk_stop();
        cpu_.join();
        hk_shutdown();
        board_control_set_powered(board_, false);
    }

private:
    HkClock clock_;
    BoardControl* board_;
    std::thread cpu_;
};

// Signals become events on a thread of their own.
void watch_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    std::thread([set] {
        int signal_number = 0;
        sigwait(&set, &signal_number);
        events.post(Event::Quit);
    }).detach();
}

// What a start has set up so far; a start that fails takes it down again.
struct Start {
    StateFolder state;
    ChipUartEndpoint* link = nullptr;
    BoardControl* board = nullptr;
    ChipUartConsole* console = nullptr;

    [[noreturn]] void fail(int status, const std::string& message) {
        fprintf(stderr, "zorbel-coproc: %s\n", message.c_str());
        // A host that connected meanwhile waits for no power-up.
        events.close();
        chip_uart_console_close(console);
        nwp_board_detach();
        nwp_close();
        board_control_close(board);
        if(link) chip_uart_endpoint_close(link);
        state_folder_abandon(&state);
        exit(status);
    }
};

void start(const Options& options, Start* s) {
    std::string error, notice;
    switch(state_folder_open(options.state, &s->state, &error, &notice)) {
    case StateFolderResultOpen: break;
    case StateFolderResultInUse: s->fail(kExitInUse, error);
    default: s->fail(kExitStartFailed, error);
    }
    if(!notice.empty()) fprintf(stderr, "zorbel-coproc: %s\n", notice.c_str());

    // A new host waits, off the line, until its power cycle is done: its first byte is for the
    // firmware that boots for it.
    ChipUartEndpointCallbacks callbacks{[](void*) { events.post_and_wait(Event::PeerConnected); },
                                        [](void*) { events.post(Event::PeerLeft); }, nullptr};
    bool in_use = false;
    s->link = chip_uart_endpoint_open(options.host_link.c_str(), &error, &callbacks, &in_use);
    if(!s->link) s->fail(in_use ? kExitInUse : kExitStartFailed, "host link " + options.host_link + ": " + error);
    // Available before the co-processor is powered on, so that a button can be held through
    // power-up.
    s->board = board_control_open(options.board, &error, &in_use);
    if(!s->board) s->fail(in_use ? kExitInUse : kExitStartFailed, "board control " + options.board + ": " + error);
    if(!ble_board_attach(&error)) s->fail(kExitStartFailed, "board control: " + error);
    s->console = chip_uart_console_open(options.log_file.empty() ? nullptr : options.log_file.c_str(), &error);
    if(!s->console) s->fail(kExitStartFailed, "log: " + error);

    // The network processor's radio environment and LAN (its socket is an endpoint too).
    if(!nwp_open(options.state, options.air, options.lan, &error, &in_use))
        s->fail(in_use ? kExitInUse : kExitStartFailed, "network processor: " + error);
    if(!nwp_board_attach(&error)) s->fail(kExitStartFailed, "network processor: " + error);

    // The flash that survives power cycles: the object store's region and the network
    // processor's common flash with its internal key. Opened last, so that a start that fails
    // for an endpoint leaves no files behind.
    if(!nvm3_sim_use_file((s->state.path + "/nvm3.bin").c_str(), &error) ||
       !nwp_security_sim_use_state_folder(s->state.path.c_str(), &error)) {
        s->fail(kExitStartFailed, "state folder: " + error);
    }
    chip_uart_console_attach(s->console, ChipUartUlp);
    chip_uart_endpoint_set_paced(s->link, options.paced);
    chip_uart_endpoint_attach(s->link, ChipUartUsart0);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);

    // Signals are taken by one thread; every other thread (kernel tasks included) blocks them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    watch_signals();

    Start started;
    start(options, &started);
    ChipUartEndpoint* link = started.link;
    BoardControl* board = started.board;
    ChipUartConsole* console = started.console;

    fprintf(stdout, "zorbel-coproc: host link on %s, board control on %s, LAN on %s\n",
            chip_uart_endpoint_describe(link).c_str(), board_control_describe(board).c_str(),
            nwp_lan_describe().c_str());
    Coprocessor coproc(options.clock, board);
    bool peer_left_since_boot = false;
    if(options.power_on_start) {
        coproc.power_on();
    } else {
        fprintf(stdout, "zorbel-coproc: waiting for a host on %s; the co-processor powers on when it connects\n",
                chip_uart_endpoint_describe(link).c_str());
    }
    fflush(stdout);

    int status = 0;
    for(bool running = true; running;) {
        switch(events.take()) {
        case Event::PeerConnected:
            if(!coproc.powered()) {
                coproc.power_on();
            } else if(peer_left_since_boot) {
                chip_uart_console_flush(console);
                fprintf(stdout, "zorbel-coproc: a new host connected: power cycle\n");
                fflush(stdout);
                coproc.power_off();
                coproc.power_on();
            }
            peer_left_since_boot = false;
            break;
        case Event::PeerLeft:
            peer_left_since_boot = true;
            break;
        case Event::Halted:
            chip_uart_console_flush(console);
            if(chip_system_reset_requested()) {
                coproc.power_off();
                coproc.power_on();
            } else if(!options.halt_on_crash) {
                status = kExitCrash;
                running = false;
            } else {
                fprintf(stdout, "zorbel-coproc: halted; attach a debugger to process %d, stop with Ctrl+C\n",
                        int(getpid()));
                fflush(stdout);
            }
            break;
        case Event::Quit:
            running = false;
            break;
        }
        events.done();
    }
    events.close();
    coproc.power_off();
    ble_board_detach();
    nwp_board_detach();
    nwp_close();
    board_control_close(board);
    chip_uart_endpoint_close(link);
    chip_uart_console_flush(console);
    chip_uart_console_close(console);
    state_folder_close(&started.state);
    return status;
}
