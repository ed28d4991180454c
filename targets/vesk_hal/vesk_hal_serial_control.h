// Serial control: the arbiter that hands the three serial ports out to owners and routes the
// runtime log to a port while nobody else owns it. Every call is carried as a message to the
// driver thread "SerialControlDriver" and waits for its answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_serial.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_thread.h"

#define VESK_HAL_SERIAL_CONTROL_QUEUE_LENGTH 8u
#define VESK_HAL_SERIAL_CONTROL_STACK_SIZE 512u
#define VESK_HAL_SERIAL_CONTROL_LOG_BAUD_MAX 4000000u
// The log port at start.
#define VESK_HAL_SERIAL_CONTROL_LOG_ID VeskHalSerialIdUlpuart
#define VESK_HAL_SERIAL_CONTROL_LOG_BAUD 230400u

typedef struct {
    VeskHalSerialHandle handles[VeskHalSerialIdMax];  // id = index
    VeskMessageQueue* queue;
    VeskThread* thread;
    VeskHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VeskLogHandler log_handler;
    VeskHalSerialHandle* log_serial;  // the port carrying the log, or null
} VeskHalSerialControl;

typedef enum {
    VeskHalSerialControlMessageTypeStop = 0,
    VeskHalSerialControlMessageTypeAcquire = 1,
    VeskHalSerialControlMessageTypeRelease = 2,
    VeskHalSerialControlMessageTypeIsInUse = 3,
    VeskHalSerialControlMessageTypeLogging = 4,
    VeskHalSerialControlMessageTypeMax = 5,
} VeskHalSerialControlMessageType;

typedef struct {
    VeskHalSerialControlMessageType type;
    VeskEventFlag* api_lock;  // woken with bit 1 once handled, or null
    const void* input;
    void* output;
} VeskHalSerialControlMessage;

typedef struct {
    VeskHalSerialId id;
    uint32_t baud_rate;
} VeskHalSerialControlMessageInputLogging;

// (input, output) -> whether the driver thread keeps running.
typedef bool (*VeskHalSerialControlHandler)(const void* input, void* output);

extern const VeskHalSerialControlHandler vesk_hal_serial_control_handlers[VeskHalSerialControlMessageTypeMax];

// Once, in the initial thread with the kernel running: creates the driver thread and routes the
// log to the ULP UART at 230,400 baud. A second call stops the system.
void vesk_hal_serial_control_init(void);

// The port's handle, or null while it is in use. Acquiring the log port moves the log off it.
VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId id);
// Gives an acquired port back (de-initialised); the log returns to it if it is the log port.
void vesk_hal_serial_control_release(VeskHalSerialHandle* handle);
bool vesk_hal_serial_control_is_in_use(VeskHalSerialId id);

// Routes the log: `id` at most VeskHalSerialIdMax (Max turns log output off), `baud` 9,600 to
// 4,000,000 and supported by the port. Does nothing before vesk_hal_serial_control_init.
void vesk_hal_serial_control_set_logging_config(VeskHalSerialId id, uint32_t baud);
