// Runtime threads: named kernel tasks created from memory the thread object owns, with a
// lifecycle and state callbacks, per-thread standard input and output, thread flags and an
// orderly end in which the reclaimer (vesk_thread_scrub) deletes the kernel task.
//
// A VeskThread pointer is also its kernel task handle and its VeskThreadId. Every runtime
// thread keeps its VeskThread in the task's thread-local slot 2; a task whose slot 2 is empty
// is not a runtime thread. Thread flags live in task notification slot 1; slot 2 belongs to
// the event loop.
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_message_queue.h"

typedef struct VeskThread VeskThread;

typedef enum {
    VeskThreadStateStopped = 0,
    VeskThreadStateStopping = 1,
    VeskThreadStateStarting = 2,
    VeskThreadStateRunning = 3,
} VeskThreadState;

// Any value from 0 to 31 is accepted; these are the named levels.
typedef enum {
    VeskThreadPriorityIdle = 0,
    VeskThreadPriorityInit = 4,
    VeskThreadPriorityLowest = 14,
    VeskThreadPriorityLow = 15,
    VeskThreadPriorityNormal = 16,
    VeskThreadPriorityHigh = 17,
    VeskThreadPriorityHighest = 18,
    VeskThreadPriorityIsr = 31,
} VeskThreadPriority;

// Signal numbers handed to a thread's signal callback.
typedef enum {
    VeskSignalExit = 0,
    VeskSignalAboutToExit = 1,
    VeskSignalCustom = 100,
} VeskSignal;

typedef int32_t (*VeskThreadCallback)(void* context);
typedef void (*VeskThreadStateCallback)(VeskThread* thread, VeskThreadState state, void* context);
typedef bool (*VeskThreadSignalCallback)(uint32_t signal, void* argument, void* context);
typedef void (*VeskThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VeskThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

// Largest stack: 65535 four-byte words.
#define VESK_THREAD_STACK_SIZE_MAX 0x3FFFCu
// The kernel's thread-local slot that holds the VeskThread of a runtime thread.
#define VESK_THREAD_TLS_SLOT 2u
// The notification slot that carries the thread flags.
#define VESK_THREAD_FLAGS_NOTIFY_SLOT 1u

// Threads that have ended, waiting for the reclaimer (8 thread pointers). Created by vesk_init.
extern VeskMessageQueue* vesk_thread_scrub_message_queue;

// Life cycle. Every setter requires a Stopped thread; misuse stops the system.
VeskThread* vesk_thread_alloc(void);
VeskThread* vesk_thread_alloc_ex(const char* name, uint32_t stack_size, VeskThreadCallback callback, void* context);
// Object and stack from the memory pool; a service thread must never return and is never freed.
VeskThread* vesk_thread_alloc_service(const char* name, uint32_t stack_size, VeskThreadCallback callback,
                                      void* context);
// Stopped, not a service.
void vesk_thread_free(VeskThread* thread);
void vesk_thread_set_name(VeskThread* thread, const char* name);
void vesk_thread_set_appid(VeskThread* thread, const char* appid);
// Non-zero, at most VESK_THREAD_STACK_SIZE_MAX, a multiple of 4; not for services.
void vesk_thread_set_stack_size(VeskThread* thread, uint32_t stack_size);
void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback);
void vesk_thread_set_context(VeskThread* thread, void* context);
void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback, void* context);
// At most 31.
void vesk_thread_set_priority(VeskThread* thread, uint32_t priority);
// Allowed while the thread is Stopped, or from the thread itself.
void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback, void* context);
VeskThreadSignalCallback vesk_thread_get_signal_callback(VeskThread* thread);
// Hands a signal to the thread's signal callback in the caller's context; false without one.
bool vesk_thread_signal(VeskThread* thread, uint32_t signal, void* argument);
// Requires a callback, a stack and a Stopped thread. A thread may be started again once Stopped.
void vesk_thread_start(VeskThread* thread);
// Waits until the thread is Stopped. Not on a service thread, not on the calling thread.
bool vesk_thread_join(VeskThread* thread);

VeskThreadState vesk_thread_get_state(VeskThread* thread);
const char* vesk_thread_get_name(VeskThread* thread);
int32_t vesk_thread_get_return_code(VeskThread* thread);
// The heap the thread still held when it ended (heap tracking only).
size_t vesk_thread_get_heap_size(VeskThread* thread);
VeskThreadId vesk_thread_get_id(VeskThread* thread);
// The calling runtime thread, or null (interrupt context, a task that is not a runtime thread).
VeskThread* vesk_thread_get_current(void);
// The calling kernel task.
VeskThreadId vesk_thread_get_current_id(void);
void vesk_thread_suspend(VeskThreadId thread_id);
// "system" in interrupt context, for a null id and for a task that is not a runtime thread.
const char* vesk_thread_get_appid(VeskThreadId thread_id);
// Smallest free stack so far in bytes; 0 in interrupt context or for a null id.
uint32_t vesk_thread_get_stack_space(VeskThreadId thread_id);
// Name of a kernel task state (eTaskState): "Running", "Ready", ...; "?" for unknown values.
const char* vesk_thread_state_name(uint32_t kernel_state);

// The reclaimer: deletes the kernel tasks of ended threads and marks them Stopped. Never returns.
void vesk_thread_scrub(void);

// Thread flags (31 bits). Set returns the thread's flag word after setting, or
// VeskFlagErrorParameter for a null id or bit 31; usable in interrupts.
uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags);
// Waits on the calling thread's flags; requested bits accumulate across wake-ups. Returns the
// flags (possibly with unrequested ones) or a VeskFlag error.
uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard I/O of the calling runtime thread. Output is line-buffered: a chunk that ends with a
// line feed goes out at once, anything else waits for a line feed, a flush, a callback change
// or the end of the thread. Without a write callback output goes to the log's raw output.
void vesk_thread_set_stdout_callback(VeskThreadStdoutWriteCallback callback, void* context);
void vesk_thread_set_stdin_callback(VeskThreadStdinReadCallback callback, void* context);
size_t vesk_thread_stdout_write(const char* data, size_t size);
int32_t vesk_thread_stdout_flush(void);
size_t vesk_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
