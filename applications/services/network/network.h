// Network start-up: the start-up hook that runs the co-processor's lwIP stack once, before any
// service needs it, and announces it as the record "network"; the names of the network
// interfaces; and the netstat command.
#pragma once

#include <stdint.h>

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "lwip/netif.h"
#include "vesk/core/vesk_string.h"

#define NETWORK_RECORD_NAME "network"
// The record "network" holds no object: its value only marks that the stack runs.
#define NETWORK_TOKEN ((void*)(uintptr_t)0xD00DAD)

typedef enum {
    NetworkNetifWifi = 0,
    NetworkNetifUsb = 1,
    NetworkNetifCount = 2,
} NetworkNetif;

typedef void Network;

extern const char* const netif_names[NetworkNetifCount];

// Start-up hook: starts lwIP's thread and creates the record "network".
void network_on_system_start(void);
// For threads that are going to use the stack; `network` is the record's token.
void network_init_current_thread(Network* network);
void network_deinit_current_thread(Network* network);
// Copies the interface's two-character name.
void network_netif_assign_name(struct netif* netif, NetworkNetif id);

// The command "netstat".
void netstat_cli_command_entry(PipeSide* pipe, VeskString* args, void* context);
