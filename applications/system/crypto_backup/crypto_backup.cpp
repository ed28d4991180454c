/*
 * Serves reads, writes and wipes of the network processor's flash for a peer on an intercom
 * channel. The receive callback copies a packet into the server's one buffer and starts a thread,
 * which runs that single command, sends the replies and ends. The thread's stopped callback then
 * clears and frees the buffer. A semaphore taken on receipt and released after that cleanup keeps
 * commands strictly one at a time, so the buffer and its size need no other lock. At system start
 * the semaphore is made before the channel opens.
 */
#include "applications/system/crypto_backup/crypto_backup.h"

#include <stdlib.h>
#include <string.h>

#include "sl_si91x_driver.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "CryptoBackupServer"
#define CRYPTO_BACKUP_WIFI_RECORD_NAME "wifi"

CryptoBackupServer crypto_backup_server;

// Waits without limit for room to send, and treats a partial send as fatal. Callers therefore get
// no result to check: when this returns, the whole event has been handed over.
void crypto_backup_server_tx(CryptoBackupServer* instance, CryptoBackupEvent* event_tx) {
    size_t sent = intercom_tx(instance->intercom_ch, event_tx, sizeof(*event_tx), VeskWaitForever);
    if(sent != sizeof(*event_tx)) vesk_crash("Failed to send data");
}

// A reply without data: every other field zero.
static void crypto_backup_server_reply(CryptoBackupServer* instance, CryptoBackupEvent* event_tx, uint32_t cmd) {
    memset(event_tx, 0, sizeof(*event_tx));
    event_tx->cmd = cmd;
    crypto_backup_server_tx(instance, event_tx);
}

// Answers one request with a stream: first the acknowledgement, then the area in address order.
// Data packets leave the address field zero, so the receiver has to place them by their order of
// arrival.
static void crypto_backup_server_read(CryptoBackupServer* instance, CryptoBackupEvent* event_tx) {
    VESK_LOG_I(TAG, "Get command received");
    crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdAsk);
    vesk_delay_ms(CRYPTO_BACKUP_READ_PAUSE_MS);
    uint32_t packets = 0;
    // The address moves by one packet's payload, 512 bytes: packets start at 0, 512, 1024 and so
    // on. After the third one address is 1024, and the log shows 3 packets and 1536 bytes.
    for(uint32_t address = 0; address < CRYPTO_BACKUP_AREA_SIZE; address += CRYPTO_BACKUP_DATA_SIZE) {
        // The same event is reused for each packet, so clearing it first keeps the previous
        // block's bytes out of the next one.
        memset(event_tx, 0, sizeof(*event_tx));
        sl_status_t status = sl_si91x_command_to_read_common_flash(address, CRYPTO_BACKUP_DATA_SIZE, event_tx->data);
        if(status != SL_STATUS_OK) {
            VESK_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx", (unsigned long)status);
            return;
        }
        event_tx->cmd = CryptoBackupCmdRead;
        event_tx->data_size = CRYPTO_BACKUP_DATA_SIZE;
        crypto_backup_server_tx(instance, event_tx);
        packets++;
        VESK_LOG_T(TAG, "Transmitted %d packets, %ld  bytes", (int)packets,
                   (long)(address + CRYPTO_BACKUP_DATA_SIZE));
        vesk_delay_ms(CRYPTO_BACKUP_READ_PAUSE_MS);
    }
    // The packets' bytes are the storage's: none stays behind in the heap.
    memset(event_tx->data, 0, sizeof(event_tx->data));
}

static void crypto_backup_server_write(CryptoBackupServer* instance, const CryptoBackupEvent* event_rx,
                                       CryptoBackupEvent* event_tx) {
    VESK_LOG_I(TAG, "Set command received");
    // The packet carries 512 bytes; a larger size would program bytes it does not hold.
    if(event_rx->data_size > CRYPTO_BACKUP_DATA_SIZE) {
        VESK_LOG_E(TAG, "Refused a write of %lu bytes", (unsigned long)event_rx->data_size);
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdNack);
        return;
    }
    sl_status_t status = sl_si91x_command_to_write_common_flash(event_rx->address, event_rx->data,
                                                                (uint16_t)event_rx->data_size, 0);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx", (unsigned long)status);
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdNack);
        return;
    }
    crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdAsk);
}

// Erases from address 0 over the same area size that a read covers.
static void crypto_backup_server_wipe(CryptoBackupServer* instance, CryptoBackupEvent* event_tx) {
    VESK_LOG_I(TAG, "User Data Wipe command received");
    // The last argument selects erasing, so there is no source data to pass; an ordinary write
    // passes 0 there.
    sl_status_t status = sl_si91x_command_to_write_common_flash(0, NULL, CRYPTO_BACKUP_AREA_SIZE, 1);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to wipe NWP flash: 0x%08lx", (unsigned long)status);
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdNack);
        return;
    }
    VESK_LOG_I(TAG, "Wiped NWP flash");
    crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdAsk);
}

static void crypto_backup_server_run(CryptoBackupServer* instance, CryptoBackupEvent* event_tx) {
    // A shorter packet lacks fields the command reads, a longer one is not of this protocol.
    if(instance->buffer_size != sizeof(CryptoBackupEvent)) {
        VESK_LOG_E(TAG, "Refused a packet of %lu bytes", (unsigned long)instance->buffer_size);
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdNack);
        return;
    }
    const CryptoBackupEvent* event_rx = (const CryptoBackupEvent*)instance->buffer;
    VESK_LOG_D(TAG, "Cmd: %d", (int)event_rx->cmd);
    switch(event_rx->cmd) {
    case CryptoBackupCmdRead:
        crypto_backup_server_read(instance, event_tx);
        break;
    case CryptoBackupCmdWrite:
        crypto_backup_server_write(instance, event_rx, event_tx);
        break;
    case CryptoBackupCmdNwpInit:
        VESK_LOG_I(TAG, "NWP Init command received");
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdAsk);
        break;
    case CryptoBackupCmdNwpDeinit:
        VESK_LOG_I(TAG, "NWP Deinit command received");
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdAsk);
        break;
    case CryptoBackupCmdUserDataWipe:
        crypto_backup_server_wipe(instance, event_tx);
        break;
    // An unknown command gets its own reply code, which lets the peer tell it from a known command
    // that was refused or failed (Nack).
    default:
        VESK_LOG_E(TAG, "Unknown command: %d", (int)event_rx->cmd);
        crypto_backup_server_reply(instance, event_tx, CryptoBackupCmdError);
        break;
    }
}

// Handles the one packet already in the buffer, then returns. The reply event is separate from the
// received one, so clearing it for a reply leaves the request intact.
int32_t crypto_backup_server_thread_callback(void* context) {
    CryptoBackupServer* instance = (CryptoBackupServer*)context;
    VESK_LOG_D(TAG, "Start");
    // The flash belongs to the network processor, which is up once the Wi-Fi service is.
    vesk_record_open(CRYPTO_BACKUP_WIFI_RECORD_NAME);
    CryptoBackupEvent* event_tx = (CryptoBackupEvent*)malloc(sizeof(CryptoBackupEvent));
    crypto_backup_server_run(instance, event_tx);
    free(event_tx);
    VESK_LOG_D(TAG, "Stopping thread");
    vesk_record_close(CRYPTO_BACKUP_WIFI_RECORD_NAME);
    return 0;
}

void crypto_backup_server_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    CryptoBackupServer* instance = (CryptoBackupServer*)context;
    // Other state changes are ignored: the buffer is in use until the thread has stopped.
    if(state != VeskThreadStateStopped) return;
    // Nothing else keeps the thread's handle after startup, so it is released here.
    vesk_thread_free(thread);
    VESK_LOG_D(TAG, "Stop");
    // A Write's packet holds storage bytes: none stays behind in the heap.
    memset(instance->buffer, 0, instance->buffer_size);
    free(instance->buffer);
    instance->buffer = NULL;
    instance->buffer_size = 0;
    // Comes last, because the next packet may overwrite the buffer pointer and size as soon as the
    // semaphore is free.
    vesk_check(vesk_semaphore_release(instance->access_semaphore) == VeskStatusOk);
}

void crypto_backup_server_startup(void* context) {
    CryptoBackupServer* instance = (CryptoBackupServer*)context;
    VeskThread* thread = vesk_thread_alloc_ex(CRYPTO_BACKUP_THREAD_NAME, CRYPTO_BACKUP_THREAD_STACK_SIZE,
                                              crypto_backup_server_thread_callback, instance);
    // Set before the start, so that even a very short run reports its stop; without that report
    // the semaphore would stay taken and the next packet would wait forever.
    vesk_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback, instance);
    VESK_LOG_T(TAG, "Starting thread");
    vesk_thread_start(thread);
}

void crypto_backup_server_rx_callback(const void* data, size_t data_size, void* context) {
    CryptoBackupServer* instance = (CryptoBackupServer*)context;
    // Blocks the calling context while an earlier command is still running. The release happens in
    // the stopped callback, not here.
    vesk_check(vesk_semaphore_acquire(instance->access_semaphore, VeskWaitForever) == VeskStatusOk);
    // malloc(0) may give null; an empty packet is refused like any short one.
    instance->buffer = (uint8_t*)malloc(data_size ? data_size : 1);
    if(data_size) memcpy(instance->buffer, data, data_size);
    // Keeps the true size, 0 for an empty packet even though one byte was allocated, so the size
    // check in the thread refuses it.
    instance->buffer_size = (uint32_t)data_size;
    crypto_backup_server_startup(instance);
}

int32_t crypto_backup_server_init(void* arg) {
    (void)arg;
    CryptoBackupServer* instance = &crypto_backup_server;
    VESK_LOG_I(TAG, "Server Init");
    // One permit, available from the start: the first packet passes at once. It has to exist
    // before the channel opens, as the receive callback acquires it.
    instance->access_semaphore = vesk_semaphore_alloc(1, 1);
    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    instance->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, crypto_backup_server_rx_callback, instance);
    return 0;
}

void crypto_backup_server_on_system_start(void) {
    crypto_backup_server_init(NULL);
}
