// zorbel-host: the other side of the host link, playing the device's main microcontroller.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/link/socket_transport.h"
#include "host/zorbel_host/host_command.h"
#include "version_info.h"

namespace {

// Goes to standard output when asked for with --help and to standard error after a bad command
// line, so that the caller picks the stream.
void usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host [--connect ENDPOINT] [--link-version TEXT] [-v] [--direct] COMMAND [ARGUMENTS]\n"
            "\n"
            "The other side of the co-processor's host link.\n"
            "\n"
            "options:\n"
            "  --connect ENDPOINT    unix:PATH (default %s), tcp:HOST:PORT or pty:PATH\n"
            "  --link-version TEXT   the handshake text (default %s, this build's)\n"
            "  -v, --verbose         say on standard error whether the link is reached through a\n"
            "                        running agent (zorbel-host agent) or directly\n"
            "  --direct              connect directly even when an agent runs\n"
            "  --help                this text\n"
            "\n"
            "commands (COMMAND --help for their options):\n",
            hostlink::kDefaultEndpoint, ZORBEL_VERSION_LINK);
    // Names are padded to ten columns to line up the summaries.
    for(const HostCommand& command : host_commands()) fprintf(out, "  %-10s %s\n", command.name, command.summary);
    fprintf(out,
            "\n"
            "exit status: 0 done, 1 the link died, 2 bad usage, 3 no device at the endpoint,\n"
            "4 handshake failure (version mismatch)\n");
}

// Accepts "--name VALUE" and "--name=VALUE".
bool take_value(int argc, char** argv, int* i, const char* name, std::string* value) {
    // Matches like host_option(), but a missing value ends the program at once, which is possible
    // here because no link is open yet.
    size_t n = strlen(name);
    if(strncmp(argv[*i], name, n) != 0) return false;
    if(argv[*i][n] == '=') {
        *value = argv[*i] + n + 1;
        return true;
    }
    if(argv[*i][n] != '\0') return false;
    if(*i + 1 >= argc) {
        fprintf(stderr, "zorbel-host: %s needs a value\n", name);
        exit(HostExitUsage);
    }
    *value = argv[++*i];
    return true;
}

// The command and its subcommand, when that is a plain word: other arguments may be secrets
// (a passphrase) or long.
std::string command_label(int argc, char** argv) {
    std::string label = std::string("zorbel-host ") + argv[0];
    if(argc < 2) return label;
    std::string word = argv[1];
    // "wifi scan" gives "zorbel-host wifi scan", while `exec "log level"` gives just "zorbel-host
    // exec" because of the space. Digits, capitals, dashes and words over 16 letters are left out
    // in the same way.
    bool plain = !word.empty() && word.size() <= 16;
    for(char c : word) plain = plain && c >= 'a' && c <= 'z';
    return plain ? label + " " + word : label;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a socket or pipe whose other end is gone then fails with EPIPE, which the caller
    // can report, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    HostOptions options;
    options.endpoint = hostlink::kDefaultEndpoint;
    options.link_version = ZORBEL_VERSION_LINK;
    int i = 1;
    // Global options end at the first argument without a leading '-'. Everything from there on
    // belongs to the command, so "-v wifi" sets verbose but "wifi -v" hands -v to the wifi
    // command.
    for(; i < argc && argv[i][0] == '-'; i++) {
        if(strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return HostExitOk;
        }
        // take_value() leaves i on the value, and the loop's own i++ then steps past it.
        if(take_value(argc, argv, &i, "--connect", &options.endpoint)) continue;
        if(take_value(argc, argv, &i, "--link-version", &options.link_version)) continue;
        if(strcmp(argv[i], "-v") == 0 || strcmp(argv[i], "--verbose") == 0) {
            options.verbose = true;
            continue;
        }
        if(strcmp(argv[i], "--direct") == 0) {
            options.direct = true;
            continue;
        }
        fprintf(stderr, "zorbel-host: unknown option %s\n", argv[i]);
        usage(stderr);
        return HostExitUsage;
    }
    // Options alone, or no arguments at all, are bad usage.
    if(i >= argc) {
        usage(stderr);
        return HostExitUsage;
    }
    std::string error;
    // A malformed endpoint is reported here as bad usage, before any command runs or tries to
    // connect.
    if(!hostlink::check_endpoint(options.endpoint, &error)) {
        fprintf(stderr, "zorbel-host: --connect: %s\n", error.c_str());
        return HostExitUsage;
    }
    // Counting from i makes argv[0] the command's name, as HostCommandRun expects.
    options.command = command_label(argc - i, argv + i);
    for(const HostCommand& command : host_commands()) {
        if(strcmp(command.name, argv[i]) == 0) return command.run(options, argc - i, argv + i);
    }
    fprintf(stderr, "zorbel-host: unknown command %s\n", argv[i]);
    usage(stderr);
    return HostExitUsage;
}
