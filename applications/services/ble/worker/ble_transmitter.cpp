/*
 * Sends characteristic values to the central by one of two paths, chosen for each chunk from its
 * configuration value. An indication keeps the sender waiting until it is confirmed or times out;
 * a notification is copied into a queue that an event loop handler empties. Both paths stand
 * behind the ble_transmitters table, each with its own context. Reports from the network processor
 * come in through ble_transmitter_indication_done and ble_transmitter_need_more_data and release
 * the semaphores the senders wait on, so they must be delivered from a thread that is not itself
 * waiting there.
 */
#include "applications/services/ble/worker/ble_transmitter.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "rsi_bt_common.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleTransmitter"
#define TAG_INDICATE "BleTransmitterIndicate"
#define TAG_SET "BleTransmitterSet"

// Four busy answers end in failure after 4 x 100 ms. Success on the fourth attempt comes after 300
// ms and may be followed by 1000 ms of waiting for the confirmation, so a sender can be held for
// about 1.3 s plus the calls themselves.
#define BLE_INDICATE_ATTEMPTS 4u
#define BLE_INDICATE_RETRY_MS 100u
#define BLE_INDICATE_CONFIRM_TIMEOUT_MS 1000u
#define BLE_SET_QUEUE_TIMEOUT_MS 300u
#define BLE_SET_MORE_DATA_TIMEOUT_MS 500u

// ---- indications

static void* ble_transmitter_indicate_alloc(void) {
    BleTransmitterIndicateContext* context = (BleTransmitterIndicateContext*)malloc(sizeof(BleTransmitterIndicateContext));
    // Starts empty, so the first wait lasts until a confirmation releases it.
    context->indication_sem = vesk_semaphore_alloc(1, 0);
    context->indicate_error_canary = ble_debug_canary_alloc(BleCanaryTypeHitOnce);
    return context;
}

static void ble_transmitter_indicate_free(void* context) {
    BleTransmitterIndicateContext* indicate = (BleTransmitterIndicateContext*)context;
    vesk_semaphore_free(indicate->indication_sem);
    ble_debug_canary_free(indicate->indicate_error_canary);
    free(indicate);
}

// Blocks the calling thread; true means the wait for the confirmation was ended by a release of
// the semaphore. One context holds one pending handle, so indications have to go out one after
// another.
static bool ble_transmitter_indicate_chunk(void* context, const uint8_t* address, uint16_t handle, size_t data_size,
                                           const uint8_t* data) {
    BleTransmitterIndicateContext* indicate = (BleTransmitterIndicateContext*)context;
    // A confirmation that came after an earlier wait had given up must not count for this one.
    while(vesk_semaphore_acquire(indicate->indication_sem, 0) == VeskStatusOk) {
    }
    // Set before the request goes out, because the confirmation may arrive before the call below
    // returns, and ble_transmitter_indicate_done ignores it while this is 0.
    __atomic_store_n(&indicate->tx_pending_handle, handle, __ATOMIC_RELEASE);
    // The network processor's call takes a non-const address, so it is given a copy.
    uint8_t peer[6];
    memcpy(peer, address, sizeof(peer));
    int32_t status = RSI_SUCCESS;
    for(uint32_t attempt = 0; attempt < BLE_INDICATE_ATTEMPTS; attempt++) {
        status = rsi_ble_indicate_value(peer, handle, (uint16_t)data_size, (uint8_t*)data);
        // Just the answer that an earlier command is still in progress is worth repeating; success
        // and other errors leave the loop at once.
        if(status != RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS) break;
        vesk_delay_ms(BLE_INDICATE_RETRY_MS);
        ble_debug_canary_test_log(indicate->indicate_error_canary, TAG_INDICATE, "Indicate retry: %04X", handle);
    }
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG_INDICATE, "Indication failed: %08lX", (unsigned long)(uint32_t)status);
        __atomic_store_n(&indicate->tx_pending_handle, 0, __ATOMIC_RELEASE);
        return false;
    }
    if(vesk_semaphore_acquire(indicate->indication_sem, BLE_INDICATE_CONFIRM_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG_INDICATE, "Indicate timeout expired");
        // With the handle back at 0, a confirmation arriving after this point no longer releases
        // the semaphore.
        __atomic_store_n(&indicate->tx_pending_handle, 0, __ATOMIC_RELEASE);
        return false;
    }
    return true;
}

static void ble_transmitter_indicate_done(void* context) {
    BleTransmitterIndicateContext* indicate = (BleTransmitterIndicateContext*)context;
    // Reading and clearing in one atomic step lets one pending indication release the semaphore
    // once, even if two reports arrive together.
    if(__atomic_exchange_n(&indicate->tx_pending_handle, 0, __ATOMIC_ACQ_REL) != 0) {
        vesk_semaphore_release(indicate->indication_sem);
    }
}

static void ble_transmitter_indicate_reset(void* context) {
    BleTransmitterIndicateContext* indicate = (BleTransmitterIndicateContext*)context;
    // Going through the normal completion wakes a sender that is still waiting, instead of leaving
    // it to sit out its timeout.
    ble_transmitter_indicate_done(indicate);
    ble_debug_canary_reset(indicate->indicate_error_canary);
}

// ---- notifications

static void ble_transmitter_set_drop_all(BleTransmitterSetContext* set) {
    BleDataItem* item = nullptr;
    while(vesk_message_queue_get(set->tx_queue, &item, 0) == VeskStatusOk) free(item);
}

static void* ble_transmitter_set_alloc(void) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)malloc(sizeof(BleTransmitterSetContext));
    set->tx_queue = vesk_message_queue_alloc(BLE_TRANSMITTER_QUEUE_SIZE, sizeof(BleDataItem*));
    set->more_data_sem = vesk_semaphore_alloc(1, 0);
    return set;
}

static void ble_transmitter_set_free(void* context) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    // The items must go first: freeing the queue would lose the pointers to them.
    ble_transmitter_set_drop_all(set);
    vesk_message_queue_free(set->tx_queue);
    vesk_semaphore_free(set->more_data_sem);
    free(set);
}

// Header and value are copied into one block, so the caller may reuse its buffer on return. True
// means queued, not sent.
static bool ble_transmitter_set_chunk(void* context, const uint8_t* address, uint16_t handle, size_t data_size,
                                      const uint8_t* data) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    BleDataItem* item = (BleDataItem*)malloc(sizeof(BleDataItem) + (data_size ? data_size : 1));
    item->header.handle = handle;
    item->header.data_size = data_size;
    memcpy(item->header.remote_dev_address, address, sizeof(item->header.remote_dev_address));
    if(data_size) memcpy(item->data, data, data_size);
    // A full queue holds the caller for up to 300 ms. Once the put succeeds the item belongs to
    // the queue's reader; on failure it is still owned here and is freed.
    if(vesk_message_queue_put(set->tx_queue, &item, BLE_SET_QUEUE_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG_SET, "[%04X] - failed to put in queue", handle);
        free(item);
        return false;
    }
    return true;
}

// Tries the same item again as long as the network processor's buffers are full, waiting up to 500
// ms for room each time. Other errors give the item up. It is not freed here; the queue handler
// does that in each case.
static void ble_transmitter_send_item(BleTransmitterSetContext* set, BleDataItem* item) {
    for(;;) {
        int32_t status = rsi_ble_notify_value(item->header.remote_dev_address, item->header.handle,
                                              (uint16_t)item->header.data_size, item->data);
        if(status == RSI_SUCCESS) return;
        if(status != RSI_ERROR_BLE_DEV_BUF_FULL) {
            VESK_LOG_W(TAG_SET, "Notify error: %08lX", (unsigned long)(uint32_t)status);
            return;
        }
        if(vesk_semaphore_acquire(set->more_data_sem, BLE_SET_MORE_DATA_TIMEOUT_MS) != VeskStatusOk) {
            VESK_LOG_W(TAG_SET, "Notify timeout");
            // Tells the queue handler to stop trying until room is reported or the connection is
            // reset.
            __atomic_store_n(&set->send_buffer_error, true, __ATOMIC_RELEASE);
            return;
        }
    }
}

// Sends what is queued (worker thread); while notifications are not enabled, items wait.
static void ble_transmitter_tx_queue_handler(void* object, void* context) {
    (void)object;
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    if(!__atomic_load_n(&set->enabled, __ATOMIC_ACQUIRE)) return;
    BleDataItem* item = nullptr;
    while(vesk_message_queue_get(set->tx_queue, &item, 0) == VeskStatusOk) {
        // After a timeout the remaining items are discarded unsent, so ten queued items cost one
        // wait of 500 ms rather than ten. The flag is read again for each item, so sending resumes
        // in the middle of the queue once room is reported.
        if(!__atomic_load_n(&set->send_buffer_error, __ATOMIC_ACQUIRE)) ble_transmitter_send_item(set, item);
        free(item);
    }
}

static void ble_transmitter_set_more_data(void* context) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    // The semaphore holds one release, so a report that comes just before the sender starts
    // waiting is not lost. At worst it causes one early repeat, which waits again if the buffers
    // are still full.
    vesk_semaphore_release(set->more_data_sem);
    if(__atomic_exchange_n(&set->send_buffer_error, false, __ATOMIC_ACQ_REL)) {
        VESK_LOG_W(TAG_SET, "Restore more data");
    }
}

// After this, chunks sent for notification gather in the queue until
// ble_transmitter_enable_notifications is called again.
static void ble_transmitter_set_reset(void* context) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    ble_transmitter_set_drop_all(set);
    __atomic_store_n(&set->enabled, false, __ATOMIC_RELEASE);
    __atomic_store_n(&set->send_buffer_error, false, __ATOMIC_RELEASE);
    // A free-buffer report of the old connection says nothing about the next one.
    while(vesk_semaphore_acquire(set->more_data_sem, 0) == VeskStatusOk) {
    }
}

static void ble_transmitter_set_subscribe(void* context, VeskEventLoop* loop) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    // Edge-triggered: while notifications are disabled the items stay queued without the loop
    // calling again and again; enabling them drains the queue.
    vesk_event_loop_subscribe_message_queue(loop, set->tx_queue,
                                            (VeskEventLoopEvent)(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
                                            ble_transmitter_tx_queue_handler, set);
}

static void ble_transmitter_set_unsubscribe(void* context, VeskEventLoop* loop) {
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)context;
    vesk_event_loop_unsubscribe(loop, set->tx_queue);
}

// Indexed by BleTransmitterType, so the rows must keep the order of that enum. The indication row
// has no subscribe functions because it has no queue for an event loop to watch.
const BleTransmitterContract ble_transmitters[BleTransmitterTypeCount] = {
    {ble_transmitter_indicate_alloc, ble_transmitter_indicate_free, ble_transmitter_indicate_chunk,
     ble_transmitter_indicate_done, ble_transmitter_indicate_reset, nullptr, nullptr},
    {ble_transmitter_set_alloc, ble_transmitter_set_free, ble_transmitter_set_chunk, ble_transmitter_set_more_data,
     ble_transmitter_set_reset, ble_transmitter_set_subscribe, ble_transmitter_set_unsubscribe},
};

// ---- the transmitter

BleTransmitter* ble_transmitter_alloc(void) {
    // Each path's context is created by its own row and must be passed back to functions of that
    // row alone, since they cast it without a check.
    BleTransmitter* transmitter = (BleTransmitter*)malloc(sizeof(BleTransmitter));
    for(uint32_t type = 0; type < BleTransmitterTypeCount; type++) {
        transmitter->transmitters[type].contract = &ble_transmitters[type];
        transmitter->transmitters[type].context = ble_transmitters[type].alloc();
    }
    return transmitter;
}

// The result depends on the path: for an indication the wait was completed, for a notification the
// chunk was queued.
bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* address, uint16_t handle,
                                size_t data_size, const uint8_t* data, uint8_t cccd_value) {
    vesk_check(transmitter && address && (data || data_size == 0));
    // Bit 1 asks for indications and wins when both bits are set: 0x02 and 0x03 indicate. 0x01
    // goes to the notification queue, and so does 0x00.
    BleTransmitterType type = (cccd_value & 0x02u) ? BleTransmitterTypeIndication : BleTransmitterTypeSet;
    BleTransmitterGeneric* generic = &transmitter->transmitters[type];
    return generic->contract->send(generic->context, address, handle, data_size, data);
}

// What completion means depends on the type: a confirmed indication, or room for further
// notifications.
void ble_transmitter_done(BleTransmitter* transmitter, BleTransmitterType type) {
    vesk_check(transmitter && type < BleTransmitterTypeCount);
    BleTransmitterGeneric* generic = &transmitter->transmitters[type];
    if(!generic->contract->done) {
        VESK_LOG_W(TAG, "Type: %d done not implemented", (int)type);
        return;
    }
    generic->contract->done(generic->context);
}

void ble_transmitter_indication_done(BleTransmitter* transmitter) {
    ble_transmitter_done(transmitter, BleTransmitterTypeIndication);
}

void ble_transmitter_need_more_data(BleTransmitter* transmitter) {
    ble_transmitter_done(transmitter, BleTransmitterTypeSet);
}

void ble_transmitter_reset(BleTransmitter* transmitter) {
    vesk_check(transmitter);
    for(uint32_t type = 0; type < BleTransmitterTypeCount; type++) {
        BleTransmitterGeneric* generic = &transmitter->transmitters[type];
        // Slots of the table may be null, so optional ones are tested before the call, here and in
        // the subscribe functions.
        if(generic->contract->reset) generic->contract->reset(generic->context);
    }
}

// The loop must be the one later given to ble_transmitter_unsubscribe, as the transmitter does not
// remember it.
void ble_transmitter_subscribe(BleTransmitter* transmitter, VeskEventLoop* loop, void* context) {
    (void)context;
    vesk_check(transmitter && loop);
    for(uint32_t type = 0; type < BleTransmitterTypeCount; type++) {
        BleTransmitterGeneric* generic = &transmitter->transmitters[type];
        if(generic->contract->subscribe) generic->contract->subscribe(generic->context, loop);
    }
}

void ble_transmitter_unsubscribe(BleTransmitter* transmitter, VeskEventLoop* loop) {
    vesk_check(transmitter && loop);
    for(uint32_t type = 0; type < BleTransmitterTypeCount; type++) {
        BleTransmitterGeneric* generic = &transmitter->transmitters[type];
        if(generic->contract->unsubscribe) generic->contract->unsubscribe(generic->context, loop);
    }
}

void ble_transmitter_enable_notifications(BleTransmitter* transmitter) {
    vesk_check(transmitter);
    VESK_LOG_I(TAG, "Notifications enabled");
    // Reaches past the table into the notification context; the cast holds because that row's
    // alloc function creates this type.
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)transmitter->transmitters[BleTransmitterTypeSet].context;
    // Must come before the handler call, which returns at once while the flag is false.
    __atomic_store_n(&set->enabled, true, __ATOMIC_RELEASE);
    // Items queued earlier raise no new edge in the event loop, so they are sent from here. This
    // runs on the caller's thread, which may therefore wait for buffer room.
    ble_transmitter_tx_queue_handler(set->tx_queue, set);
}

bool ble_transmitter_notifications_enabled(BleTransmitter* transmitter) {
    vesk_check(transmitter);
    BleTransmitterSetContext* set = (BleTransmitterSetContext*)transmitter->transmitters[BleTransmitterTypeSet].context;
    return __atomic_load_n(&set->enabled, __ATOMIC_ACQUIRE);
}
