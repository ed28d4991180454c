// lwIP's operating-system layer on the runtime (threads, mutexes, semaphores, mailboxes, time)
// and the platform hooks of its options file.
#pragma once

#include "vesk/core/vesk_thread.h"

// The record of a thread that lwIP started (sys_thread_new): freed with its thread when the
// thread's function returns.
typedef struct ThreadWrapper {
    VeskThread* thread;
    void (*function)(void* arg);
    void* arg;
} ThreadWrapper;
