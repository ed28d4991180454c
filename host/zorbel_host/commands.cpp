// The subcommands of zorbel-host: one line each, X(name, summary); the function is cmd_<name>,
// defined in cmd_<name>.cpp.
#include "host/zorbel_host/host_command.h"

// Both the declarations and the rows of the table below expand from this list, so a new X line is
// enough to add a command, provided that cmd_<name> is defined with the same signature; without
// that the program does not link. The order here is also the order of the usage text.
#define ZORBEL_HOST_COMMANDS(X)                                                                  \
    X(status, "show the link live: state, announced channels, heartbeats and frame counts")    \
    X(monitor, "print every frame that crosses the link: channel, size and a short hex dump") \
    X(shell, "an interactive terminal to the device's shell (Ctrl+] leaves)")                \
    X(exec, "run one command of the device's shell and print its output")                    \
    X(light, "run a status light preset or set its brightness")                             \
    X(input, "print each input event the device sends: buttons, switch, encoder")            \
    X(panel, "serve a page that shows the light and works the buttons, switch and encoder")   \
    X(wifi, "the device as Wi-Fi station: init, scan, connect, disconnect, status")         \
    X(net, "bridge the device's Wi-Fi data channel to a TAP device (IPv4 and ARP)")          \
    X(agent, "hold the link and serve the other commands, so that they meet one boot")       \
    X(info, "print the chip-information report the device sends once per boot")             \
    X(tls, "the device's TLS keys: certificates, signatures, a TLS 1.3 client as the device") \
    X(backup, "dump, restore or wipe the device's key-storage area")                         \
    X(provision, "provision the device's keys and certificates from the test profile")      \
    X(ble, "serve the device's BLE peripheral from a GATT definition file; its status, forget") \
    X(central, "drive a virtual BLE central of zorbel-coproc's simulated air")

// Uses only the name: X(status, ...) becomes `int cmd_status(const HostOptions& options, int argc,
// char** argv);`.
#define ZORBEL_HOST_DECLARE(name, summary) int cmd_##name(const HostOptions& options, int argc, char** argv);
ZORBEL_HOST_COMMANDS(ZORBEL_HOST_DECLARE)
#undef ZORBEL_HOST_DECLARE

const std::vector<HostCommand>& host_commands() {
// Here `status` is used twice, as the string "status" that main() compares with the command line
// and as the function pointer cmd_status.
#define ZORBEL_HOST_ROW(name, summary) HostCommand{#name, summary, cmd_##name},
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<HostCommand> table = {ZORBEL_HOST_COMMANDS(ZORBEL_HOST_ROW)};
#undef ZORBEL_HOST_ROW
    return table;
}
