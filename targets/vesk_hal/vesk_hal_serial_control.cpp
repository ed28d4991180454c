/*
 * Turns a request such as acquire or release into a message that points at the caller's own data,
 * queues it and blocks the caller until the driver thread has run the matching handler. Once that
 * thread runs, port ownership and the log route change only inside handlers, so requests are
 * served one at a time and need no lock. Acquiring the configured log port takes the log off it
 * first; releasing it brings the log back with the settings stored last. Init comes before the
 * other calls, as it creates the queue and thread they rely on.
 */
#include "targets/vesk_hal/vesk_hal_serial_control.h"

#include <stdlib.h>

#include "vesk/core/vesk_check.h"

// The bit the driver thread sets on a caller's event flag once its message is handled.
#define VESK_HAL_SERIAL_CONTROL_API_LOCK_DONE 1u

// Null until init has built the whole state; the public calls test it to tell whether the driver
// exists.
static VeskHalSerialControl* vesk_hal_serial_control;

// ---------------------------------------------------------------------------------------------
// Log routing

static void vesk_hal_serial_control_log_write(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    vesk_hal_serial_tx((VeskHalSerialHandle*)context, data, size, VeskWaitForever);
}

// Moves the log from the port that carries it (if any) to `handle` (null: nowhere).
static void vesk_hal_serial_control_attach_log(VeskHalSerialHandle* handle) {
    // Runs in the driver thread through the handlers, which keeps changes of `log_serial` and
    // `log_handler` in sequence.
    VeskHalSerialControl* control = vesk_hal_serial_control;
    if(control->log_serial) {
        // The handler goes before the port is de-initialised, so that the log has no route to a
        // closed port. It also has to go before the fields below are overwritten, because removal
        // passes the same callback and context that were added.
        vesk_log_remove_handler(control->log_handler);
        vesk_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if(!handle) return;
    control->log_serial = handle;
    // The port is initialised before the handler is added, since a log line may arrive as soon as
    // it is registered.
    vesk_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler.callback = vesk_hal_serial_control_log_write;
    control->log_handler.context = handle;
    vesk_log_add_handler(control->log_handler);
}

// ---------------------------------------------------------------------------------------------
// Handlers, run by the driver thread

static bool vesk_hal_serial_control_handle_stop(const void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

static bool vesk_hal_serial_control_handle_acquire(const void* input, void* output) {
    VeskHalSerialControl* control = vesk_hal_serial_control;
    VeskHalSerialId id = *(const VeskHalSerialId*)input;
    vesk_check(id < VeskHalSerialIdMax);
    VeskHalSerialHandle* handle = &control->handles[id];
    VeskHalSerialHandle** result = (VeskHalSerialHandle**)output;
    // A port in use is a normal answer, not a fault: the caller gets null and the owner keeps the
    // port.
    if(handle->in_use) {
        *result = NULL;
        return true;
    }
    // This closes the port as well as moving the log, so the new owner gets it uninitialised. The
    // stored log settings stay, which lets release restore the route.
    if(id == control->log_config_serial_id) vesk_hal_serial_control_attach_log(NULL);
    handle->in_use = true;
    *result = handle;
    return true;
}

static bool vesk_hal_serial_control_handle_release(const void* input, void* output) {
    (void)output;
    VeskHalSerialControl* control = vesk_hal_serial_control;
    // The input is the handle itself, while acquire and is-in-use receive a pointer to an id.
    VeskHalSerialHandle* handle = (VeskHalSerialHandle*)input;
    vesk_check(handle && handle->id < VeskHalSerialIdMax);
    vesk_assert(handle->in_use);
    // An owner may give a port back without ever having initialised it.
    if(vesk_hal_serial[handle->id].handle) vesk_hal_serial_deinit(handle);
    // The old owner's setup is closed and the port marked free before the log initialises it again
    // at its own baud rate.
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) vesk_hal_serial_control_attach_log(handle);
    return true;
}

static bool vesk_hal_serial_control_handle_is_in_use(const void* input, void* output) {
    VeskHalSerialId id = *(const VeskHalSerialId*)input;
    vesk_check(id < VeskHalSerialIdMax);
    *(bool*)output = vesk_hal_serial_control->handles[id].in_use;
    return true;
}

static bool vesk_hal_serial_control_handle_logging(const void* input, void* output) {
    (void)output;
    VeskHalSerialControl* control = vesk_hal_serial_control;
    const VeskHalSerialControlMessageInputLogging* logging = (const VeskHalSerialControlMessageInputLogging*)input;
    // The settings are stored even if the port is taken. If port 1 is owned when it is chosen for
    // the log, the log goes nowhere for now, and releasing port 1 attaches it.
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    // The range test comes first because VeskHalSerialIdMax is no valid index into `handles`.
    // Choosing the port that already carries the log closes and reopens it, which applies a new
    // baud rate.
    if(logging->id < VeskHalSerialIdMax && !control->handles[logging->id].in_use)
        vesk_hal_serial_control_attach_log(&control->handles[logging->id]);
    else
        vesk_hal_serial_control_attach_log(NULL);
    return true;
}

// Indexed by message type, so the order must follow the enum: type 2 has to find the release
// handler at entry 2.
const VeskHalSerialControlHandler vesk_hal_serial_control_handlers[VeskHalSerialControlMessageTypeMax] = {
    vesk_hal_serial_control_handle_stop,      // Stop
    vesk_hal_serial_control_handle_acquire,   // Acquire
    vesk_hal_serial_control_handle_release,   // Release
    vesk_hal_serial_control_handle_is_in_use, // IsInUse
    vesk_hal_serial_control_handle_logging,   // Logging
};

// ---------------------------------------------------------------------------------------------
// Driver thread

static int32_t vesk_hal_serial_control_driver(void* context) {
    (void)context;
    VeskHalSerialControl* control = vesk_hal_serial_control;
    bool running = true;
    // After a Stop the messages already queued are still answered.
    while(running || vesk_message_queue_get_count(control->queue) > 0) {
        VeskHalSerialControlMessage message;
        vesk_check(vesk_message_queue_get(control->queue, &message, VeskWaitForever) == VeskStatusOk);
        vesk_check(message.type < VeskHalSerialControlMessageTypeMax);
        // The handler finishes writing `output` before the flag is set, so the caller wakes to a
        // complete answer.
        if(!vesk_hal_serial_control_handlers[message.type](message.input, message.output)) running = false;
        // Once this is set the caller may return and free the flag, so neither it nor `input` and
        // `output` may be touched afterwards.
        if(message.api_lock) vesk_event_flag_set(message.api_lock, VESK_HAL_SERIAL_CONTROL_API_LOCK_DONE);
    }
    return 0;
}

// Must not be called from the driver thread, which would then wait for an answer only it can give.
// Blocking until the answer is also what keeps pointers to the caller's local variables valid
// while the handler uses them.
static void vesk_hal_serial_control_call(VeskHalSerialControlMessageType type, const void* input, void* output) {
    VeskHalSerialControlMessage message;
    message.type = type;
    message.api_lock = vesk_event_flag_alloc();
    message.input = input;
    message.output = output;
    vesk_check(vesk_message_queue_put(vesk_hal_serial_control->queue, &message, VeskWaitForever) == VeskStatusOk);
    vesk_event_flag_wait(message.api_lock, VESK_HAL_SERIAL_CONTROL_API_LOCK_DONE, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(message.api_lock);
}

// ---------------------------------------------------------------------------------------------
// Interface

void vesk_hal_serial_control_init(void) {
    vesk_check(vesk_hal_serial_control == NULL);
    VeskHalSerialControl* control = (VeskHalSerialControl*)malloc(sizeof(VeskHalSerialControl));
    // Release and the log routing find a port's state by this id, so it has to equal the index.
    for(uint32_t i = 0; i < VeskHalSerialIdMax; i++) control->handles[i].id = (VeskHalSerialId)i;
    control->queue = vesk_message_queue_alloc(VESK_HAL_SERIAL_CONTROL_QUEUE_LENGTH, sizeof(VeskHalSerialControlMessage));
    control->thread = vesk_thread_alloc_ex("SerialControlDriver", VESK_HAL_SERIAL_CONTROL_STACK_SIZE,
                                           vesk_hal_serial_control_driver, NULL);
    vesk_thread_set_priority(control->thread, VeskThreadPriorityHighest);
    // Matches no port, so the log has no configured port until the Logging message below is
    // handled.
    control->log_config_serial_id = VeskHalSerialIdMax;
    // Set before the thread starts, because the driver reads this pointer as its first step.
    vesk_hal_serial_control = control;
    vesk_thread_start(control->thread);
    // Waits for the driver's answer, so the thread must already be started.
    vesk_hal_serial_control_set_logging_config(VESK_HAL_SERIAL_CONTROL_LOG_ID, VESK_HAL_SERIAL_CONTROL_LOG_BAUD);
}

VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId id) {
    vesk_check(vesk_hal_serial_control);
    VeskHalSerialHandle* handle = NULL;
    vesk_hal_serial_control_call(VeskHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void vesk_hal_serial_control_release(VeskHalSerialHandle* handle) {
    vesk_check(vesk_hal_serial_control);
    vesk_check(handle);
    vesk_hal_serial_control_call(VeskHalSerialControlMessageTypeRelease, handle, NULL);
}

bool vesk_hal_serial_control_is_in_use(VeskHalSerialId id) {
    vesk_check(vesk_hal_serial_control);
    bool in_use = false;
    vesk_hal_serial_control_call(VeskHalSerialControlMessageTypeIsInUse, &id, &in_use);
    return in_use;
}

void vesk_hal_serial_control_set_logging_config(VeskHalSerialId id, uint32_t baud) {
    // Returns quietly before init, where the other requests stop at a check.
    if(!vesk_hal_serial_control) return;
    // The bound is inclusive because VeskHalSerialIdMax itself means no log port. The baud rate is
    // still range-checked in that case, so switching the log off needs a valid rate too.
    vesk_check(id <= VeskHalSerialIdMax);
    vesk_check(baud >= VESK_HAL_SERIAL_BAUD_MIN && baud <= VESK_HAL_SERIAL_CONTROL_LOG_BAUD_MAX);
    if(id < VeskHalSerialIdMax) vesk_check(vesk_hal_serial_is_baud_rate_supported(&vesk_hal_serial_control->handles[id], baud));
    VeskHalSerialControlMessageInputLogging input = {id, baud};
    vesk_hal_serial_control_call(VeskHalSerialControlMessageTypeLogging, &input, NULL);
}
