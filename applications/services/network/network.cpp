// Network start-up: lwIP's thread, the record "network", the interface names.
#include "applications/services/network/network.h"

#include <string.h>

#include "lwip/tcpip.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_semaphore.h"

// Starts lwIP's thread, waits until it is up and only then publishes the record, so whoever opens
// the record finds the stack running.
const char* const netif_names[NetworkNetifCount] = {"WL", "EX"};

// Called by lwIP's own thread once it is ready; arg is the semaphore on which
// network_on_system_start waits.
static void network_tcpip_init_done_callback(void* arg) {
    vesk_check(arg);
    vesk_check(vesk_semaphore_release((VeskSemaphore*)arg) == VeskStatusOk);
}

void network_on_system_start(void) {
    VeskSemaphore* ready = vesk_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, ready);
    vesk_check(vesk_semaphore_acquire(ready, VeskWaitForever) == VeskStatusOk);
    vesk_semaphore_free(ready);
    vesk_record_create(NETWORK_RECORD_NAME, NETWORK_TOKEN);
}

void network_init_current_thread(Network* network) {
    vesk_check(network == NETWORK_TOKEN);
}

void network_deinit_current_thread(Network* network) {
    vesk_check(network == NETWORK_TOKEN);
}

void network_netif_assign_name(struct netif* netif, NetworkNetif id) {
    vesk_check(netif);
    vesk_check(id < NetworkNetifCount);
    // lwIP's name field holds exactly two characters, so no terminator is copied.
    memcpy(netif->name, netif_names[id], 2);
}
