// lwIP's operating-system types on the runtime: each a one-field wrapper of a runtime object.
#pragma once

#include <stddef.h>

// The runtime types are only named here, since the wrappers hold nothing but pointers;
// ThreadWrapper is defined in lwip_glue.h.
typedef struct VeskMutex VeskMutex;
typedef struct VeskSemaphore VeskSemaphore;
typedef struct VeskMessageQueue VeskMessageQueue;
typedef struct ThreadWrapper ThreadWrapper;

typedef struct {
    VeskMutex* mutex;
} sys_mutex_t;

typedef struct {
    VeskSemaphore* semaphore;
} sys_sem_t;

typedef struct {
    VeskMessageQueue* queue;
} sys_mbox_t;

typedef struct {
    ThreadWrapper* wrapper;
} sys_thread_t;

// Carries no state: sys_arch_protect returns a constant and the recursive mutex itself counts the
// nesting.
typedef int sys_prot_t;

// A null pointer marks an object as invalid. The set_invalid macros only clear the pointer and
// free nothing.
#define sys_mutex_valid(m) ((m)->mutex != NULL)
#define sys_mutex_set_invalid(m) ((m)->mutex = NULL)
#define sys_sem_valid(s) ((s)->semaphore != NULL)
#define sys_sem_set_invalid(s) ((s)->semaphore = NULL)
#define sys_mbox_valid(b) ((b)->queue != NULL)
#define sys_mbox_set_invalid(b) ((b)->queue = NULL)
