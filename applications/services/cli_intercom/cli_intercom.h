// The remote shell: one shell session carried over the host link's command-line channel.
//
// Every frame on the channel carries one message: a status byte, (type << 6) | length, and
// `length` (0 to 63) data bytes. The host starts a session with Spawn and ends it with
// Disconnect; Data carries terminal input to the device and terminal output to the host. The
// device sends Disconnect when the session ends on its side. The service connects the link to a
// pipe whose other end is the shell.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_stream_buffer.h"
#include "vesk/core/vesk_thread.h"

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef enum {
    CliIntercomMessageTypeSpawn = 0,       // host to device: start a session
    CliIntercomMessageTypeDisconnect = 1,  // both ways: end the session
    CliIntercomMessageTypeData = 2,        // both ways: terminal bytes
    CliIntercomMessageTypeMAX = 3,         // not a message
} CliIntercomMessageType;

#define CLI_INTERCOM_MESSAGE_DATA_MAX 63u
#define CLI_INTERCOM_STATUS_BYTE(type, length) ((uint8_t)(((uint32_t)(type) << 6) | (uint32_t)(length)))
#define CLI_INTERCOM_STATUS_TYPE(status) ((uint8_t)(status) >> 6)
#define CLI_INTERCOM_STATUS_LENGTH(status) ((uint8_t)(status)&0x3Fu)

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,  // not produced in this system
    CliIntercomInternalEventTypeApiJoin = 3,   // not produced in this system
    CliIntercomInternalEventTypeIntercomDesync = 4,
} CliIntercomInternalEventType;

// 20 bytes on the device.
typedef struct {
    CliIntercomInternalEventType type;
    VeskEventFlag* api_lock;
    uint8_t payload[12];
} CliIntercomInternalEvent;

typedef struct {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    VeskMessageQueue* msg_queue;          // CliIntercomInternalEvent
    VeskStreamBuffer* intercom_rx_stream; // terminal input from the host
    VeskEventLoop* event_loop;
    CliShell* cli_shell;                  // the running session's shell, or null
    PipeSide* own_pipe;                   // the service's end of the session pipe, or null
    VeskThread* tx_thread;                // "CliIntercomTx" of the running session, or null
    VeskSemaphore* tx_data_available;     // wakes the transmit worker
    bool tx_shutdown;                     // tells the worker to finish (atomic access)
    bool tx_flush;                        // ... after sending the output left (atomic access)
    bool session_wanted;                  // host input is expected (atomic access)
} CliIntercom;

// Service entry ("CliIntercomSrv"): waits for the link, opens the channel, publishes the record
// "cli_intercom" and serves sessions forever.
int32_t cli_intercom_srv(void* arg);
