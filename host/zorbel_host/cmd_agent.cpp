// zorbel-host agent: holds the host link for as long as it runs and serves the other
// subcommands over a unix socket in the state folder, so that several commands meet one boot.
#include <stdio.h>
#include <string.h>

#include "host/link/agent.h"
#include "host/zorbel_host/host_command.h"

namespace {

void agent_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host agent\n"
            "\n"
            "Connects to the device and keeps the link (heartbeats, every channel) until Ctrl+C or\n"
            "until the link dies. Meanwhile every other zorbel-host command with the same endpoint\n"
            "goes through the agent (its socket is agent.sock next to the endpoint's socket, mode\n"
            "0600), so that they all meet the same boot of the co-processor. When the link dies,\n"
            "the agent and its clients end with the link's exit status.\n");
}

}  // namespace

int cmd_agent(const HostOptions& options, int argc, char** argv) {
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            agent_usage(stdout);
            return HostExitOk;
        }
        host_error("agent", "unknown argument " + arg);
        agent_usage(stderr);
        return HostExitUsage;
    }
    host_catch_interrupts();
    std::string path = hostlink::agent_socket_path(options.endpoint);
    {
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
    std::string error;
    if(!server.start(&error)) {
        host_error("agent", error);
        return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitUsage;
    }
    fprintf(stderr, "zorbel-host agent: holding the link to %s; commands go through %s (Ctrl+C ends)\n",
            options.endpoint.c_str(), path.c_str());
    while(!host_interrupted())
        if(link->wait_failed(100)) break;
    server.stop();
    int result = host_report_link_end(*link);
    link->close();
    if(result == HostExitOk) fprintf(stderr, "zorbel-host agent: stopped\n");
    return result;
}
