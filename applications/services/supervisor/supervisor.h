// The supervisor: runs a table of health checks once a second once the network processor is up.
// Failed checks are counted; the count is forgiven after ten seconds without a new failure; when
// it exceeds ten, the system stops ("Error threshold exceeded").
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"

#define SUPERVISOR_POLL_PERIOD_MS 1000u
#define SUPERVISOR_COOLDOWN_MS 10000u
#define SUPERVISOR_ERROR_THRESHOLD 10u

typedef struct {
    const char* name;
    bool (*handler)(void);  // true: healthy
} SupervisorPolledHealthCheck;

typedef struct {
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* poll_timer;      // periodic
    VeskEventLoopTimer* cooldown_timer;  // one-shot
    uint32_t error_count;
} Supervisor;

// Service entry (thread "Supervisor"); never returns.
int32_t supervisor_srv(void* arg);

// The check "TlsCrypto": the device's TLS signing key (Main partition, id 0x11) signs 256
// random bytes; no key stored at all also passes.
bool supervisor_check_tls_crypto(void);
