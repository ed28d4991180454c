// Synchronisation with the other side, polled on the bare port before any DMA is set up:
// presence (the other side asserts its RTS, which this side reads on CTS), then the handshake,
// in which both sides send their version string character by character and wait for each of
// the other side's characters. Both steps share one budget.
#include "applications/services/intercom/intercom_i.h"

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

#define TAG "IntercomSync"

typedef struct {
    uint32_t start;
    uint32_t budget;
} IntercomSyncBudget;

// Ticks left of the budget, 0 once it is spent.
static uint32_t intercom_sync_time_left(const IntercomSyncBudget* budget) {
    uint32_t elapsed = vesk_get_tick() - budget->start;
    return elapsed < budget->budget ? budget->budget - elapsed : 0;
}

static bool intercom_sync_wait_presence(Intercom* instance, const IntercomSyncBudget* budget) {
    uint32_t counter = 0;
    while(intercom_sync_time_left(budget) > 0) {
        bool cts_high = vesk_hal_serial_get_pin_state(instance->serial, VeskHalSerialPinCts);
        if(!cts_high) {
            counter++;
        } else if(counter > 0) {
            counter--;
        }
        if(counter >= INTERCOM_PRESENCE_SAMPLES) {
            return true;
        }
        vesk_delay_tick(1);
    }
    return false;
}

// Reads received bytes, skipping every byte that differs from `expected`, until it arrives.
static bool intercom_sync_wait_char(Intercom* instance, const IntercomSyncBudget* budget, char expected) {
    for(;;) {
        while(vesk_hal_serial_rx_available(instance->serial)) {
            if(vesk_hal_serial_rx(instance->serial) == (uint8_t)expected) {
                return true;
            }
        }
        if(intercom_sync_time_left(budget) == 0) {
            return false;
        }
        // Nothing has arrived yet: give the processor away for a tick rather than spin on the FIFO.
        vesk_delay_tick(1);
    }
}

static bool intercom_sync_handshake(Intercom* instance, const IntercomSyncBudget* budget) {
    const char* version = intercom_get_version_string();
    vesk_check(version);
    for(const char* c = version; *c != '\0'; c++) {
        uint32_t left = intercom_sync_time_left(budget);
        if(left == 0 || vesk_hal_serial_tx(instance->serial, (const uint8_t*)c, 1, left) < 1) {
            return false;
        }
        if(!vesk_hal_serial_tx_wait_complete(instance->serial, intercom_sync_time_left(budget))) {
            return false;
        }
        if(!intercom_sync_wait_char(instance, budget, *c)) {
            return false;
        }
    }
    return true;
}

bool intercom_sync_serial(Intercom* instance) {
    vesk_check(instance);
    IntercomSyncBudget budget = {vesk_get_tick(), vesk_ms_to_ticks(INTERCOM_SYNC_TIMEOUT_MS)};
    if(!intercom_sync_wait_presence(instance, &budget)) {
        VESK_LOG_E(TAG, "No presence signal from the other side");
        return false;
    }
    if(!intercom_sync_handshake(instance, &budget)) {
        VESK_LOG_E(TAG, "Handshake failure, possible version mismatch");
        return false;
    }
    return true;
}
