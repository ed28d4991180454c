// zorbel-host agent: holds the host link for as long as it runs and serves the other
// subcommands over a unix socket in the state folder, so that several commands meet one boot.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "host/link/agent.h"
#include "host/link/matter.h"
#include "host/zorbel_host/host_command.h"
#include "host/zorbel_host/matter_command.h"

namespace {

// The status light's RunPreset command: static white, or off.
std::vector<uint8_t> light_for_switch(bool on) {
    if(on) return {0, 1, 0xFF, 0xFF, 0xFF, 0};
    return {0, 0, 0, 0, 0, 0};
}

void agent_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host agent [--matter-init [--cd FILE] [--hw-version N --hw-version-text T]]\n"
            "\n"
            "Connects to the device and keeps the link (heartbeats, every channel) until Ctrl+C or\n"
            "until the link dies. Meanwhile every other zorbel-host command with the same endpoint\n"
            "goes through the agent (its socket is agent.sock next to the endpoint's socket, mode\n"
            "0600), so that they all meet the same boot of the co-processor. Commands with requests\n"
            "on the same channel (Wifi, Cli, Ble, CryptoBackup, TlsCrypto, Matter) take turns: one\n"
            "that has to wait says which command holds the channel, and gives up after its own time.\n"
            "When the link dies, the agent and its clients end with the link's exit status.\n"
            "\n"
            "--matter-init sends the Matter side its Initialization as soon as the device opens the\n"
            "Matter channel (it takes it only within 5 s of its boot), with the options of\n"
            "zorbel-host matter init; and, as the main controller of the desk light does, it shows\n"
            "the Matter switch on the status light: white (the static preset) while it is on, off\n"
            "while it is off.\n");
}

}  // namespace

// Arguments and the Matter frame are settled before any connection is made. Then the socket is
// probed for a running agent, the link is opened, the server is started on it, and the loop runs
// until Ctrl+C or the end of the link.
int cmd_agent(const HostOptions& options, int argc, char** argv) {
    bool matter_init = false, matter_options = false;
    MatterInitArgs init;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            agent_usage(stdout);
            return HostExitOk;
        }
        if(arg == "--matter-init") {
            matter_init = true;
            continue;
        }
        std::string error;
        // Above zero the option was taken, with i passed along so that it can step over a value;
        // below zero it was malformed and error says why; zero means that it is not an init
        // option.
        int taken = matter_take_init_option(argc, argv, &i, &init, &error);
        if(taken > 0) {
            matter_options = true;
            continue;
        }
        host_error("agent", taken < 0 ? error : "unknown argument " + arg);
        agent_usage(stderr);
        return HostExitUsage;
    }
    std::vector<uint8_t> init_frame;
    // These options only shape the Initialization frame, so without --matter-init they would have
    // no effect; the command refuses them instead of dropping them silently.
    if(matter_options && !matter_init) {
        host_error("agent", "--cd and --hw-version go with --matter-init");
        return HostExitUsage;
    }
    std::string frame_error;
    // Building the frame here turns bad options into a usage error before the device is touched,
    // and has the frame ready when the channel opens.
    if(matter_init && !matter_init_frame(init, &init_frame, &frame_error)) {
        host_error("agent", frame_error);
        return HostExitUsage;
    }
    host_catch_interrupts();
    std::string path = hostlink::agent_socket_path(options.endpoint);
    {
        // The probe has its own scope, so it is gone before the link is opened. A failed
        // connection lets the agent start only if it reports the socket as absent; any other
        // failure is treated as an agent already there.
        hostlink::AgentClient probe;
        bool absent = false;
        if(probe.connect(path, options.link_version, &absent) || !absent) {
            host_error("agent", "an agent already runs at " + path);
            return HostExitUsage;
        }
    }
    int status = HostExitOk;
    std::unique_ptr<hostlink::HostLink> link = host_connect_direct(options, &status);
    if(!link) return status;
    hostlink::AgentServer server(*link, path);
    // The switch as the device last reported it (SwitchUnknown: nothing new to show).
    std::atomic<int> switch_shown{hostlink::matter::SwitchUnknown};
    if(matter_init) {
        server.set_matter_listener([&switch_shown](const uint8_t* data, size_t size) {
            hostlink::matter::Event event;
            // SwitchUnknown is not stored, because in switch_shown that value stands for nothing
            // new to show.
            if(hostlink::matter::parse_event(data, size, &event) && event.type == hostlink::matter::FrameSwitchState &&
               event.value != hostlink::matter::SwitchUnknown)
                switch_shown = event.value;
        });
    }
    std::string error;
    if(!server.start(&error)) {
        host_error("agent", error);
        // If the link died in the meantime, its own end decides the exit status; otherwise the
        // start failure counts as a usage error.
        return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitUsage;
    }
    fprintf(stderr, "zorbel-host agent: holding the link to %s; commands go through %s (Ctrl+C ends)\n",
            options.endpoint.c_str(), path.c_str());
    // Without --matter-init there is nothing to send, so the frame counts as sent from the start.
    bool init_sent = !matter_init;
    while(!host_interrupted()) {
        if(!init_sent && link->device_ready(hostlink::ChannelMatter)) {
            // Set before the attempt, so a failed send is reported once and not repeated in each
            // round.
            init_sent = true;
            if(link->send(hostlink::ChannelMatter, init_frame.data(), init_frame.size(), 5000) == init_frame.size())
                fprintf(stderr, "zorbel-host agent: sent the Matter side its Initialization\n");
            else
                host_error("agent", "the Matter Initialization could not be sent");
        }
        // Reading and resetting in one step keeps a report that arrives meanwhile for the next
        // round. If the switch goes on and off again between two rounds, only the last state
        // reaches the light.
        int shown = switch_shown.exchange(hostlink::matter::SwitchUnknown);
        if(shown != hostlink::matter::SwitchUnknown) {
            std::vector<uint8_t> command = light_for_switch(shown == hostlink::matter::SwitchOn);
            if(link->send(hostlink::ChannelStatusLights, command.data(), command.size(), 5000) != command.size())
                host_error("agent", "the status light could not be set for the Matter switch");
        }
        // This wait also paces the loop. It is shorter while the Initialization is pending, so
        // that the opening of the channel is noticed sooner.
        if(link->wait_failed(init_sent ? 20 : 10)) break;
    }
    // The server works on the link and its listener writes to switch_shown, a local of this
    // function, so it is stopped before the link is closed and the locals go away.
    server.stop();
    // Taken before close(), while the link still shows how it ended.
    int result = host_report_link_end(*link);
    link->close();
    if(result == HostExitOk) fprintf(stderr, "zorbel-host agent: stopped\n");
    return result;
}
