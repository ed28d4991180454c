// What zorbel-host wifi and net share: the connect options and the join itself.
#pragma once

#include <string>

#include "host/link/wifi.h"

struct WifiConnectArgs {
    std::string ssid;
    std::string passphrase;
    bool have_security = false;
    hostlink::wifi::SecurityMode security = hostlink::wifi::SecurityOpen;
};

// Takes one connect option at argv[*i] (--passphrase P, --passphrase-file FILE, --security MODE),
// advancing *i past its value. Returns 1 when taken, 0 when it is no connect option, -1 on an
// error (message in *error).
int wifi_take_connect_option(int argc, char** argv, int* i, WifiConnectArgs* args, std::string* error);

// Joins the network (the security mode from a scan when not given), printing the outcome.
// Returns the exit status.
int wifi_connect(const char* command, hostlink::LinkPort& link, hostlink::wifi::WifiClient& client,
                 const WifiConnectArgs& args);
