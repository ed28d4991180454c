// zorbel-host matter: the device's Matter side over the Matter channel (bring-up, the switch,
// its start-up behaviour, factory reset, commissioning codes, progress and fabric count).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/link/agent.h"
#include "host/link/matter.h"
#include "host/qr/qr_code.h"
#include "host/zorbel_host/host_command.h"
#include "host/zorbel_host/matter_command.h"

namespace {

using namespace hostlink::matter;

// Limits how long open_session waits for the device to open its Matter channel. The failure
// message spells out the 5 s, so a change here must be carried there too.
constexpr uint32_t kAnnounceMs = 5000;
// Upper bound for handing one frame to the link. It says nothing about the device's reaction, for
// which the callers wait separately.
constexpr uint32_t kSendMs = 5000;
// The device's start-up report after Initialization: the server starts, reads storage and the
// On/Off attribute.
constexpr uint32_t kReadyMs = 15000;
// Through an agent the last state comes at once, replayed by the agent.
constexpr uint32_t kReplayMs = 1000;
// Longest silence accepted after a request. It goes into every next() call afresh, so an unrelated
// frame arriving in between starts the 5 s again.
constexpr uint32_t kAnswerMs = 5000;

void matter_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host matter init [--cd FILE] [--hw-version N --hw-version-text T]\n"
            "       zorbel-host matter state\n"
            "       zorbel-host matter set on|off\n"
            "       zorbel-host matter startup off|on|toggle|last\n"
            "       zorbel-host matter reset\n"
            "       zorbel-host matter commission\n"
            "       zorbel-host matter watch\n"
            "\n"
            "  init        brings the Matter side up: sends the certification declaration (--cd:\n"
            "              a DER file of at most 512 bytes; default: the built-in test declaration\n"
            "              for vendor 0xFFF1) and the hardware version (default 1, \"1.0\"), and\n"
            "              waits for the device to report ready\n"
            "  state       prints the switch's On/Off state: on, off or unknown\n"
            "  set         switches it and waits until the device reports the new state\n"
            "  startup     how the switch comes up after a power cycle: off, on, toggle (the\n"
            "              opposite of before) or last (as before)\n"
            "  reset       factory reset of the Matter side: fabrics and stored Matter state\n"
            "  commission  opens the commissioning window (900 s) and prints the QR payload, the\n"
            "              manual pairing code and the QR code drawn in the terminal\n"
            "  watch       prints every frame of the Matter channel as a line (ready, state on,\n"
            "              commissioning started, fabrics 1, ...) until Ctrl+C\n"
            "\n"
            "The device takes Initialization only within 5 s of its boot. Each command without an\n"
            "agent power-cycles the co-processor and sends it first (with init's options); with\n"
            "zorbel-host agent --matter-init running, the agent has sent it and the commands meet\n"
            "the Matter side as it is.\n");
}

// Prints the message and then the whole usage text on stderr, and hands back the exit code, so
// that callers can return its result directly.
int usage_error(const std::string& message) {
    host_error("matter", message);
    matter_usage(stderr);
    return HostExitUsage;
}

// Any value other than the two known states reads as "unknown", including the initial
// SwitchUnknown before a report has come.
const char* switch_name(uint8_t state) { return state == SwitchOn ? "on" : state == SwitchOff ? "off" : "unknown"; }

// The channel open, the Matter side up, its state known.
struct Session {
    // Owned here and declared before the client, which is built on a reference to it. Members are
    // destroyed in reverse order, so the client goes while the link object still exists.
    std::unique_ptr<hostlink::LinkPort> link;
    std::unique_ptr<MatterClient> client;
    bool through_agent = false;
    uint8_t switch_state = SwitchUnknown;
    // -1 means that no count was reported, which differs from a reported 0: run_watch shows the
    // second and leaves out the first.
    int fabrics = -1;
    uint8_t commissioning = CommissioningNeverStarted;
    bool ready = false;

    // The link's reception thread calls the client: the link ends first.
    ~Session() {
        // The link is null when host_connect failed, and the session is still destroyed then. The
        // close must stay in this body, because the body runs before the members are destroyed;
        // otherwise the reception thread could call a client that is already gone.
        if(link) link->close();
    }

    // Folds one frame into the remembered state; the last report of a kind wins, and frames of
    // other types change nothing. Loops that read frames before the final answer pass them here,
    // or the state used later would be stale.
    void note(const Event& e) {
        if(e.type == FrameBackendReady) ready = true;
        if(e.type == FrameSwitchState) switch_state = e.value;
        if(e.type == FrameFabricCountUpdate) fabrics = e.value;
        if(e.type == FrameCommissionStatus) commissioning = e.value;
    }
};

// Chooses the message for a step that failed. A dead link takes precedence, since it explains the
// failure better than the caller's text; then comes Ctrl+C, and only then `otherwise`. An
// interrupted wait therefore also returns HostExitLinkDied.
int link_trouble(const char* what, hostlink::LinkPort& link, const std::string& otherwise) {
    if(link.state() == hostlink::LinkState::Failed) return host_report_link_end(link);
    host_error(what, host_interrupted() ? "interrupted" : otherwise);
    return HostExitLinkDied;
}

// Reads frames until ready, noting the state on the way.
bool wait_ready(Session& s, uint32_t timeout_ms) {
    // The timeout applies to each frame and not to the whole wait: with 15000 ms, a frame after 10
    // s leaves another 15 s for the next one.
    Event e;
    while(s.client->next(&e, timeout_ms)) {
        s.note(e);
        if(e.type == FrameBackendReady) return true;
    }
    // Reading stops at the ready frame, so only what came up to it has been noted; later frames
    // stay for the caller's own next() calls.
    return false;
}

// Connects and opens the channel. Without an agent the device has just booted: Initialization
// goes out first. Through an agent the last state comes replayed; `need_ready` asks for a
// Matter side that is up.
int open_session(const HostOptions& options, const MatterInitArgs& init, bool need_ready, Session* s) {
    std::vector<uint8_t> frame;
    std::string error;
    // Built before connecting, so that an unreadable or oversized declaration file ends the
    // command before the device is touched.
    if(!matter_init_frame(init, &frame, &error)) return usage_error(error);
    int status = HostExitOk;
    s->link = host_connect(options, &status);
    if(!s->link) return status;
    // The concrete type of the port tells whether an agent sits in between. This decides who sends
    // Initialization: this command on a direct link, the agent otherwise.
    s->through_agent = dynamic_cast<hostlink::AgentClient*>(s->link.get()) != nullptr;
    s->client = std::make_unique<MatterClient>(*s->link);
    if(!s->client->open(kAnnounceMs)) return link_trouble("matter", *s->link, "the device did not open its Matter channel within 5 s");
    // Nothing may be put between opening the channel and this send that takes long, because the
    // device accepts Initialization only for a short time after its boot.
    if(!s->through_agent) {
        if(!s->client->send(frame, kSendMs)) return link_trouble("matter", *s->link, "the Initialization frame could not be sent");
        if(!wait_ready(*s, kReadyMs))
            return link_trouble("matter", *s->link, "the Matter side did not report ready (see the co-processor's log)");
        return HostExitOk;
    }
    // Without need_ready a silent agent is no error: init then sends the frame itself, and watch
    // simply starts with nothing known. Both pay the replay wait of 1 s first.
    if(wait_ready(*s, kReplayMs) || !need_ready) return HostExitOk;
    return link_trouble("matter", *s->link,
                        "the Matter side is not up: the device takes Initialization only within 5 s of its boot; "
                        "start zorbel-host agent with --matter-init");
}

// On a direct link open_session has already sent the frame and seen ready, so only the final line
// is left to print. Through an agent the ready flag decides between sending now and telling the
// user that the options had no effect.
int run_init(const HostOptions& options, const MatterInitArgs& init) {
    Session s;
    int status = open_session(options, init, false, &s);
    if(status != HostExitOk) return status;
    if(!s.ready) {
        // Through an agent that has not brought Matter up: late, unless the boot was just now.
        std::vector<uint8_t> frame;
        std::string error;
        // Built again from the same options, since open_session keeps its frame to itself. The
        // options passed the same checks there.
        matter_init_frame(init, &frame, &error);
        if(!s.client->send(frame, kSendMs)) return link_trouble("matter init", *s.link, "the Initialization frame could not be sent");
        if(!wait_ready(s, kAnswerMs))
            return link_trouble("matter init", *s.link,
                                "no ready within 5 s: the device takes Initialization only within 5 s of its boot; "
                                "start zorbel-host agent with --matter-init");
    } else if(s.through_agent) {
        printf("(the Matter side was up already; this command's options were not sent)\n");
    }
    // A count that was never reported (-1) is printed as 0.
    printf("ready: switch %s, fabrics %d\n", switch_name(s.switch_state), s.fabrics < 0 ? 0 : s.fabrics);
    return HostExitOk;
}

// Sends the wish, then waits for the report that matches it. The state noted by open_session
// decides whether there is a report to wait for.
int run_set(Session& s, bool on) {
    uint8_t wanted = on ? SwitchOn : SwitchOff;
    // Sent even when the known state is already the wanted one; only the wait is skipped then.
    if(!s.client->send(make_switch_state(on), kSendMs)) return link_trouble("matter set", *s.link, "the frame could not be sent");
    // The device reports changes only; a switch already in the wanted state stays silent.
    if(s.switch_state != wanted) {
        Event e;
        for(;;) {
            if(!s.client->next(&e, kAnswerMs))
                return link_trouble("matter set", *s.link, "the device did not report the new state within 5 s");
            s.note(e);
            // Other frames and a report of the opposite state do not end the wait. For `set on`, a
            // late "off" is noted and the loop goes on until "on" arrives.
            if(e.type == FrameSwitchState && e.value == wanted) break;
        }
    }
    printf("%s\n", switch_name(wanted));
    return HostExitOk;
}

// Success is judged by the fabric count falling to 0, because that is the only sign the device
// gives.
int run_reset(Session& s) {
    // Kept apart because s.fabrics changes while the reports come in. With 0 or an unknown count
    // (-1) there is no removal to wait for, and the command ends once the frame is sent.
    int before = s.fabrics;
    if(!s.client->send(make_frame(FrameReset), kSendMs)) return link_trouble("matter reset", *s.link, "the frame could not be sent");
    // Each fabric's removal is reported; the reset itself is not.
    Event e;
    while(before > 0 && s.fabrics != 0 && s.client->next(&e, kAnswerMs)) s.note(e);
    // Starting from 2 fabrics, the reports 1 and 0 end the loop normally; if the reports stop at
    // 1, next() times out and this line turns it into an error.
    if(before > 0 && s.fabrics != 0) return link_trouble("matter reset", *s.link, "the device did not report its fabrics removed");
    printf("factory reset: fabrics 0\n");
    return HostExitOk;
}

// Requests the commissioning window and reads on until the pairing codes arrive, noting status
// frames on the way. The codes come in a single event that also says whether they could be made.
int run_commission(Session& s) {
    if(!s.client->send(make_frame(FrameCommission), kSendMs))
        return link_trouble("matter commission", *s.link, "the frame could not be sent");
    Event e;
    for(;;) {
        if(!s.client->next(&e, kAnswerMs)) return link_trouble("matter commission", *s.link, "the device sent no pairing codes");
        s.note(e);
        if(e.type == FramePairingCodes) break;
    }
    // Codes can arrive together with a failure flag. They are then shown only inside the error
    // message, so that stdout never carries codes that cannot be used.
    if(!e.success) {
        host_error("matter commission", "the device could not make its pairing codes (QR \"" + e.qr_code + "\", manual \"" +
                                            e.manual_code + "\"): is it provisioned?");
        return HostExitLinkDied;
    }
    printf("QR code payload: %s\nManual pairing code: %s\n\n", e.qr_code.c_str(), e.manual_code.c_str());
    hostqr::QrSymbol symbol = hostqr::qr_encode(e.qr_code);
    // A symbol of version 0 is not drawn. The payload and the manual code are already printed by
    // then, so commissioning can go on without the picture.
    if(symbol.version > 0) printf("%s", hostqr::qr_draw(symbol).c_str());
    printf("\nThe commissioning window is open for 900 s.\n");
    return HostExitOk;
}

// The state as the start-up report (or the agent's replay) gave it, then every frame.
int run_watch(Session& s) {
    Event e;
    auto show = [](uint8_t type, uint8_t value) {
        Event known;
        known.type = type;
        known.value = value;
        printf("%s\n", describe(known).c_str());
    };
    // Each value is shown only if it differs from its initial marker, so a state that was not
    // reported does not appear as if it had been.
    if(s.switch_state != SwitchUnknown) show(FrameSwitchState, s.switch_state);
    if(s.fabrics >= 0) show(FrameFabricCountUpdate, uint8_t(s.fabrics));
    if(s.commissioning != CommissioningNeverStarted) show(FrameCommissionStatus, s.commissioning);
    if(s.ready) show(FrameBackendReady, 0);
    // Output into a pipe or file is buffered in blocks. Flushing after each line lets a reader see
    // a frame when it happens.
    fflush(stdout);
    for(;;) {
        // The short wait keeps Ctrl+C and a dead link noticeable. Both are looked at only when no
        // frame came for 200 ms, so frames already received are printed first.
        if(s.client->next(&e, 200)) {
            printf("%s\n", describe(e).c_str());
            fflush(stdout);
            continue;
        }
        if(host_interrupted()) return HostExitOk;
        if(s.link->state() == hostlink::LinkState::Failed) return host_report_link_end(*s.link);
    }
}

}  // namespace

// Returns 1 when the option was taken, 0 when it is not one of init's, and -1 with *error set.
// Both `--cd FILE` and `--cd=FILE` work. For the first form *i moves onto the value, so the
// caller's own increment then steps past it.
int matter_take_init_option(int argc, char** argv, int* i, MatterInitArgs* args, std::string* error) {
    std::string arg = argv[*i];
    std::string value;
    size_t equals = arg.find('=');
    // Only arguments starting with "--" are split, at the first equals sign, so a value may
    // contain further ones: `--cd=a=b` gives the value `a=b`.
    if(arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
    }
    if(arg != "--cd" && arg != "--hw-version" && arg != "--hw-version-text") return 0;
    if(equals == std::string::npos) {
        if(*i + 1 >= argc) {
            *error = arg + " needs a value";
            return -1;
        }
        value = argv[++*i];
    }
    if(arg == "--cd") {
        args->cd_file = value;
    } else if(arg == "--hw-version") {
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts prefixes: `0x10` is 16 and `010` is octal 8.
        long n = strtol(value.c_str(), &end, 0);
        // The empty string needs its own test, since strtol then stops at the terminating zero
        // just as after a good number. errno catches overflow and *end trailing characters, as in
        // `12x`; the range is what the uint8_t cast in matter_init_frame can hold.
        if(value.empty() || errno != 0 || *end || n < 0 || n > 255) {
            *error = "--hw-version takes a whole number from 0 to 255, not '" + value + "'";
            return -1;
        }
        args->hardware_version = n;
    } else {
        // The message spells out the limit, so it must follow the constant if that changes.
        if(value.size() > kHardwareVersionTextSize - 1) {
            *error = "--hw-version-text takes at most 19 characters";
            return -1;
        }
        args->hardware_version_text = value;
    }
    return 1;
}

// Turns the options into the Initialization frame, with the built-in test declaration unless a
// file is named. On false *error is set and *frame is left as it was.
bool matter_init_frame(const MatterInitArgs& args, std::vector<uint8_t>* frame, std::string* error) {
    std::vector<uint8_t> cd = test_certification_declaration();
    if(!args.cd_file.empty()) {
        std::ifstream in(args.cd_file, std::ios::binary);
        if(!in) {
            *error = "cannot read " + args.cd_file + ": " + strerror(errno);
            return false;
        }
        // The file's bytes replace the built-in declaration completely and go out unparsed; of its
        // content only the length is checked here.
        cd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if(cd.size() > kCdMax) {
            *error = args.cd_file + " has " + std::to_string(cd.size()) + " bytes; a certification declaration has at most 512";
            return false;
        }
    }
    *frame = make_initialization(uint8_t(args.hardware_version), args.hardware_version_text, cd);
    return true;
}

// Checks the complete command line before connecting, because without an agent connecting
// power-cycles the co-processor, and a typing error should not cost that. After that init runs its
// own session, while the other commands share one opened here.
int cmd_matter(const HostOptions& options, int argc, char** argv) {
    // Help is looked for in all arguments first, so `matter set --help` prints the usage instead
    // of complaining about the value.
    for(int i = 1; i < argc; i++) {
        if(strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            matter_usage(stdout);
            return HostExitOk;
        }
    }
    if(argc < 2) return usage_error("init, state, set, startup, reset, commission or watch?");
    std::string what = argv[1];
    MatterInitArgs init;
    bool on = false;
    StartupMode mode = StartupOff;
    // Index of the first argument the command does not use: 2 for commands without a value, 3 for
    // set and startup. Whatever stands there is rejected below.
    int first_extra = 2;
    if(what == "init") {
        bool have_number = false, have_text = false;
        for(int i = 2; i < argc; i++) {
            std::string error;
            // Copied before the parser runs, since that may move i onto the option's value.
            std::string arg = argv[i];
            int taken = matter_take_init_option(argc, argv, &i, &init, &error);
            if(taken < 0) return usage_error(error);
            if(taken == 0) return usage_error("unknown argument " + arg);
            // `--hw-version` is a prefix of `--hw-version-text`, so the longer name must be tested
            // first. Comparing prefixes also covers the form with an equals sign.
            if(arg.rfind("--hw-version-text", 0) == 0) have_text = true;
            else if(arg.rfind("--hw-version", 0) == 0) have_number = true;
        }
        if(have_number != have_text) return usage_error("--hw-version and --hw-version-text go together");
        // The loop has judged every argument already, so nothing is left for the check for extra
        // ones.
        first_extra = argc;
    } else if(what == "set") {
        if(argc < 3 || (strcmp(argv[2], "on") != 0 && strcmp(argv[2], "off") != 0)) return usage_error("set on or set off?");
        on = strcmp(argv[2], "on") == 0;
        first_extra = 3;
    } else if(what == "startup") {
        if(argc < 3 || !parse_startup_mode(argv[2], &mode)) return usage_error("startup off, on, toggle or last?");
        first_extra = 3;
    } else if(what != "state" && what != "reset" && what != "commission" && what != "watch") {
        return usage_error("unknown argument " + what);
    }
    if(first_extra < argc) return usage_error(std::string("unknown argument ") + argv[first_extra]);

    host_catch_interrupts();
    if(what == "init") return run_init(options, init);
    Session s;
    // For these commands init still holds its defaults, which is what a direct link sends as
    // Initialization. Only watch accepts a Matter side that is not up.
    int status = open_session(options, init, what != "watch", &s);
    if(status != HostExitOk) return status;
    if(what == "state") {
        printf("%s\n", switch_name(s.switch_state));
        return HostExitOk;
    }
    if(what == "set") return run_set(s, on);
    if(what == "startup") {
        // No report is awaited, so the line printed next confirms that the frame was sent and not
        // that the device applied it.
        if(!s.client->send(make_startup_mode(mode), kSendMs)) return link_trouble("matter startup", *s.link, "the frame could not be sent");
        printf("start-up %s\n", argv[2]);
        return HostExitOk;
    }
    if(what == "reset") return run_reset(s);
    if(what == "commission") return run_commission(s);
    return run_watch(s);
}
