// zorbel-host panel: serves the device's panel on loopback (host/panel).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "host/panel/panel_server.h"
#include "host/zorbel_host/host_command.h"

namespace {

void panel_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host panel [--listen 127.0.0.1:PORT] [--board unix:PATH]\n"
            "\n"
            "Serves a page that shows the device's status light, power and link, works its buttons,\n"
            "mode switch and encoder (mouse and keyboard), and lists the input events the host\n"
            "received. It talks to zorbel-coproc's board-control endpoint, not to the host link, so\n"
            "it runs beside whichever host is connected. Runs until Ctrl+C.\n"
            "\n"
            "  --listen ADDRESS  where to serve (default 127.0.0.1:8917; loopback only; port 0 picks a\n"
            "                    free one); the page's address, with a token that every request\n"
            "                    needs, is printed at start\n"
            "  --board unix:PATH the board-control endpoint (default unix:./zorbel-state/board.sock)\n");
}

}  // namespace

int cmd_panel(const HostOptions&, int argc, char** argv) {
    PanelOptions options;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            panel_usage(stdout);
            return HostExitOk;
        }
        bool failed = false;
        if(host_option("panel", argc, argv, &i, "--listen", &options.listen, &failed)) {
            if(failed) return HostExitUsage;
        } else if(host_option("panel", argc, argv, &i, "--board", &options.board, &failed)) {
            if(failed) return HostExitUsage;
        } else {
            host_error("panel", "unknown argument " + arg);
            panel_usage(stderr);
            return HostExitUsage;
        }
    }
    host_catch_interrupts();
    PanelServer panel(options);
    std::string error;
    if(!panel.start(&error)) {
        host_error("panel", error);
        return HostExitUsage;
    }
    printf("panel: %s (board-control endpoint %s; Ctrl+C ends)\n", panel.url().c_str(), options.board.c_str());
    fflush(stdout);
    while(!host_interrupted()) {
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    panel.stop();
    return HostExitOk;
}
