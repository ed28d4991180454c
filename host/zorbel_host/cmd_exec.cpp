// zorbel-host exec 'COMMAND': runs one command in a fresh session of the device's shell.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "host/zorbel_host/cli_client.h"
#include "host/zorbel_host/exec_output.h"
#include "host/zorbel_host/host_command.h"

namespace {

constexpr uint32_t kSendTimeoutMs = 5000;
constexpr uint32_t kOpenTimeoutMs = 5000;
constexpr uint32_t kPromptTimeoutMs = 5000;
constexpr uint32_t kGoodbyeTimeoutMs = 1000;
// After Ctrl+C here: how long the command gets to end on the device's Ctrl+C.
constexpr uint32_t kStopTimeoutMs = 2000;

void exec_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host exec [--timeout MS] 'COMMAND [ARGUMENTS]'\n"
            "\n"
            "Opens a session of the device's shell, runs one command, prints its output (without the\n"
            "welcome text, the echo of the command and the prompt, with plain line ends) and closes\n"
            "the session. Commands that run until stopped (log, top with an interval) are stopped\n"
            "with Ctrl+C here, or after MS milliseconds.\n"
            "\n"
            "exit status: the number of the output's last \"RET: n\" line if it has one, 127 when\n"
            "the device has no such command, else 0; 1 when the link died or the command was cut\n"
            "short by --timeout.\n");
}

// Accepts a whole decimal number from 1 up to just below kForever, the value cmd_exec uses for "no
// limit". Text with anything after the digits, such as 12x, is refused. The upper bound is tested
// on the unsigned long, before the cast, so a number too large is rejected and not cut down.
// timeout_ms is written only on success.
bool parse_timeout(const char* text, uint32_t* timeout_ms) {
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    if(end == text || *end != '\0' || value == 0 || value >= hostlink::kForever) return false;
    *timeout_ms = uint32_t(value);
    return true;
}

// Waits for the prompt that follows the command's output, in short steps so that Ctrl+C and
// the time limit are seen.
bool wait_for_command(hostlink::LinkPort& link, hostcli::CliClient& client, uint32_t timeout_ms) {
    uint64_t deadline = hostlink::deadline_after(link.platform(), timeout_ms);
    for(;;) {
        // Checked first in each round, so a prompt that has arrived counts as completion even if
        // Ctrl+C or the time limit came during the same 50 ms.
        if(client.wait_for_output(hostcli::kPrompt, 50)) return true;
        // A command that ends the session brings no further prompt, so the disconnection counts as
        // its completion.
        if(client.disconnected()) return true;
        if(link.state() == hostlink::LinkState::Failed) return false;
        if(host_interrupted() || hostlink::time_left(link.platform(), deadline) == 0) return false;
    }
}

}  // namespace

int cmd_exec(const HostOptions& options, int argc, char** argv) {
    uint32_t timeout_ms = hostlink::kForever;
    std::string command;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            exec_usage(stdout);
            return HostExitOk;
        }
        std::string value;
        bool failed = false;
        if(host_option("exec", argc, argv, &i, "--timeout", &value, &failed)) {
            if(failed) return HostExitUsage;
            if(!parse_timeout(value.c_str(), &timeout_ms)) {
                host_error("exec", "--timeout takes a time-out in milliseconds, not '" + value + "'");
                return HostExitUsage;
            }
        } else if(command.empty() && !arg.empty()) {
            // Reached only while command is still empty. A second free argument, as in an unquoted
            // echo hello, goes to the error below, and so does an empty one.
            command = arg;
        } else {
            host_error("exec", "one command, quoted as one argument: zorbel-host exec 'echo hello'");
            return HostExitUsage;
        }
    }
    if(command.empty()) {
        host_error("exec", "exec needs a command, quoted as one argument: zorbel-host exec 'echo hello'");
        exec_usage(stderr);
        return HostExitUsage;
    }
    if(!exec_command_is_valid(command)) {
        host_error("exec", "a command of printable characters is needed");
        exec_usage(stderr);
        return HostExitUsage;
    }

    host_catch_interrupts();
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    hostcli::CliClient client(*link);
    // Declared after client and therefore destroyed before it, while both the client and the link
    // still exist.
    HostLinkEnd link_end(link);
    // The steps depend on each other and stop at the first that fails: the channel is opened, a
    // shell is started in it, and its first prompt shows that it is ready for input.
    bool ok = client.open(kOpenTimeoutMs) && client.spawn(kSendTimeoutMs) &&
              client.wait_for_output(hostcli::kPrompt, kPromptTimeoutMs);
    if(!ok) {
        // The shell's own message is given only while the link is alive; a dead link is left to
        // host_report_link_end. If that reports HostExitOk, the status still becomes
        // HostExitLinkDied, because no command was run.
        if(link->state() != hostlink::LinkState::Failed)
            host_error("exec", client.kept_by_another() ? "another command kept the device's shell (its Cli channel)"
                                                        : "the device's shell did not answer");
        status = host_report_link_end(*link);
        return status == HostExitOk ? HostExitLinkDied : status;
    }
    client.take_output();  // the welcome text and the first prompt

    // The carriage return acts as the Enter key. If the sending fails, the wait is skipped and
    // completed is false.
    bool completed = client.send_input(command + "\r", kSendTimeoutMs) &&
                     wait_for_command(*link, client, timeout_ms);
    // Reached on Ctrl+C, on the time limit or when the input could not be sent. The byte 0x03 is
    // Ctrl+C for the device's shell; the wait for a prompt gives the command's last output time to
    // arrive before it is taken below. Both results are ignored, since the session is closed in
    // either case.
    if(!completed && link->state() != hostlink::LinkState::Failed) {
        client.send_input("\x03", kSendTimeoutMs);
        client.wait_for_output(hostcli::kPrompt, kStopTimeoutMs);
    }
    // Runs for a command cut short as well, so whatever it printed until then is still shown.
    ExecResult result = exec_parse_output(client.take_output());
    fwrite(result.output.data(), 1, result.output.size(), stdout);
    fflush(stdout);

    // A session that the device has already ended is not closed a second time. The wait afterwards
    // is limited and its result does not matter.
    if(!client.disconnected() && client.disconnect(kSendTimeoutMs)) client.wait_disconnected(kGoodbyeTimeoutMs);
    // A link that died outranks the command's own status, even when output was received.
    if(link->state() == hostlink::LinkState::Failed) {
        status = host_report_link_end(*link);
        return status == HostExitOk ? HostExitLinkDied : status;
    }
    link->close();
    // Only the time limit is an error here. After Ctrl+C the command's parsed status is returned,
    // because stopping log or top that way is normal use.
    if(!completed && !host_interrupted()) {
        host_error("exec", "stopped after the time-out");
        return HostExitLinkDied;
    }
    return result.status;
}
