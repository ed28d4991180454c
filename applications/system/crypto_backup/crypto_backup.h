// The crypto backup server: copies the raw key-storage area of the network processor's common
// flash (both partitions, addresses 0x0000 to 0x4FFF, record format and free space included) to
// the host, writes it back in chunks and erases it, over the CryptoBackup channel.
//
// Started by its start-up hook; each received command then runs in a short-lived thread
// "CryptoBackup" of its own. Commands run strictly one after another: the channel's receive
// callback takes the access semaphore, which the command thread's stop gives back, so a command
// that arrives while another runs waits (and with it the link's receive thread).
//
// A restore is a UserDataWipe followed by Writes of at most 512 bytes at their addresses: a Write
// programs without erasing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,         // host: read ("Get") the whole area; also every data packet of the reply
    CryptoBackupCmdWrite = 1,        // host: write ("Set") one chunk at `address`
    CryptoBackupCmdNwpInit = 2,      // host: acknowledged, no action
    CryptoBackupCmdNwpDeinit = 3,    // host: acknowledged, no action
    CryptoBackupCmdUserDataWipe = 4, // host: erase the whole area
    CryptoBackupCmdAsk = 5,          // device: acknowledgement
    CryptoBackupCmdNack = 6,         // device: negative acknowledgement (a flash error, a refused packet)
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,  // device: the answer to an unknown command
} CryptoBackupCmd;

#define CRYPTO_BACKUP_DATA_SIZE 512u
// The area a Read copies and a UserDataWipe erases.
#define CRYPTO_BACKUP_AREA_SIZE 20480u
#define CRYPTO_BACKUP_THREAD_NAME "CryptoBackup"
#define CRYPTO_BACKUP_THREAD_STACK_SIZE 2048u
// The pause after every packet of a Read.
#define CRYPTO_BACKUP_READ_PAUSE_MS 10u

// One packet, both directions, little-endian. In every packet the device sends, the fields the
// packet does not use are zero.
typedef struct __attribute__((packed)) {
    uint32_t cmd;        // CryptoBackupCmd
    uint32_t address;    // common-flash address (Write)
    uint32_t data_size;  // valid bytes in data, at most 512
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

static_assert(sizeof(CryptoBackupEvent) == 524, "a packet is 524 bytes");

typedef struct {
    IntercomChannel* intercom_ch;
    // Binary: held from the reception of a command until its thread has stopped.
    VeskSemaphore* access_semaphore;
    uint32_t buffer_size;  // of the received packet's copy
    uint8_t* buffer;       // heap copy of the received packet, owned by the running command
} CryptoBackupServer;

extern CryptoBackupServer crypto_backup_server;

// Start-up hook: allocates the semaphore and opens the channel (which waits until the link is up).
int32_t crypto_backup_server_init(void* arg);
// The table's form of the hook.
void crypto_backup_server_on_system_start(void);

// Receive callback (the link's receive thread): waits for the previous command to end, copies
// the packet and starts its thread.
void crypto_backup_server_rx_callback(const void* data, size_t data_size, void* context);
void crypto_backup_server_startup(void* context);
// Runs one command. A packet that is not 524 bytes long, or a Write of more than 512 bytes, is
// refused with a Nack.
int32_t crypto_backup_server_thread_callback(void* context);
void crypto_backup_server_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context);
// Sends one packet without a time limit; a packet the link does not take whole stops the system.
void crypto_backup_server_tx(CryptoBackupServer* instance, CryptoBackupEvent* event_tx);
