// zorbel-host shell: an interactive terminal to the device's shell.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "host/zorbel_host/cli_client.h"
#include "host/zorbel_host/host_command.h"

namespace {

// Ctrl+] leaves the session, as in telnet.
constexpr uint8_t kEscapeKey = 0x1D;
constexpr uint32_t kSendTimeoutMs = 5000;
constexpr uint32_t kOpenTimeoutMs = 5000;
// How long the device gets to answer a Disconnect.
constexpr uint32_t kGoodbyeTimeoutMs = 1000;

void shell_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host shell\n"
            "\n"
            "Opens a session of the device's shell and connects it to this terminal: every key goes to\n"
            "the device as it is typed (Ctrl+C too: it stops the running command), and the device's\n"
            "output is printed as it arrives. The session ends when the device ends it (\"exit\" or\n"
            "Ctrl+D) or when Ctrl+] is pressed here. The terminal is put in raw mode for the session\n"
            "and restored afterwards, also when the link dies or the program is killed.\n");
}

// The terminal's settings before the session; restored on every way out, signals included.
struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

void restore_terminal() {
    if(termios_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        termios_saved = 0;
    }
}

void on_fatal_signal(int signal_number) {
    restore_terminal();  // tcsetattr is async-signal-safe
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void catch_fatal_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for(int signal_number : {SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) sigaction(signal_number, &action, nullptr);
}

class RawTerminal {
public:
    RawTerminal() {
        if(!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
        termios_saved = 1;
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    ~RawTerminal() { restore_terminal(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
};

void write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t written = write(fd, data, size);
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) return;
        data += written;
        size -= size_t(written);
    }
}

enum class SessionEnd { Device, Escape, Interrupted, InputClosed, LinkDied };

// Keys to the device until the session ends; output is printed by the client's handler.
SessionEnd run_session(hostlink::LinkPort& link, hostcli::CliClient& client) {
    uint8_t buffer[256];
    for(;;) {
        if(client.disconnected()) return SessionEnd::Device;
        if(link.state() == hostlink::LinkState::Failed) return SessionEnd::LinkDied;
        if(host_interrupted()) return SessionEnd::Interrupted;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, 50);
        if(ready < 0 && errno != EINTR) return SessionEnd::InputClosed;
        if(ready <= 0) continue;
        ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
        if(count < 0 && errno == EINTR) continue;
        if(count <= 0) return SessionEnd::InputClosed;
        const uint8_t* escape = static_cast<const uint8_t*>(memchr(buffer, kEscapeKey, size_t(count)));
        size_t keys = escape ? size_t(escape - buffer) : size_t(count);
        if(keys > 0 && !client.send_input(buffer, keys, kSendTimeoutMs)) {
            return link.state() == hostlink::LinkState::Failed ? SessionEnd::LinkDied : SessionEnd::Device;
        }
        if(escape) return SessionEnd::Escape;
    }
}

}  // namespace

int cmd_shell(const HostOptions& options, int argc, char** argv) {
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            shell_usage(stdout);
            return HostExitOk;
        }
        host_error("shell", "unknown argument " + arg);
        shell_usage(stderr);
        return HostExitUsage;
    }

    host_catch_interrupts();
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    hostcli::CliClient client(*link);
    HostLinkEnd link_end(link);
    client.set_output_handler([](const uint8_t* data, size_t size) { write_all(STDOUT_FILENO, data, size); });
    if(!client.open(kOpenTimeoutMs)) {
        if(link->state() != hostlink::LinkState::Failed)
            host_error("shell", client.kept_by_another() ? "another command kept the device's shell (its Cli channel)"
                                                         : "the device has no command line");
        status = host_report_link_end(*link);
        return status == HostExitOk ? HostExitLinkDied : status;
    }

    fprintf(stderr, "zorbel-host shell: connected to %s; Ctrl+] leaves\r\n", options.endpoint.c_str());
    SessionEnd end;
    {
        catch_fatal_signals();
        RawTerminal raw;
        if(!client.spawn(kSendTimeoutMs)) {
            end = SessionEnd::LinkDied;
        } else {
            end = run_session(*link, client);
        }
        if(end != SessionEnd::Device && end != SessionEnd::LinkDied && client.disconnect(kSendTimeoutMs)) {
            client.wait_disconnected(kGoodbyeTimeoutMs);
        }
    }
    fprintf(stderr, "\r\nzorbel-host shell: %s\n",
            end == SessionEnd::Device ? "the device ended the session" : "session closed");
    if(end == SessionEnd::LinkDied) {
        status = host_report_link_end(*link);
        return status == HostExitOk ? HostExitLinkDied : status;
    }
    link->close();
    return HostExitOk;
}
