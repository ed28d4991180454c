// lwIP's sys_arch on the runtime. Time is the kernel tick (one millisecond); lwIP's light-weight
// protection is one recursive mutex; mailboxes are message queues of pointers.
#include "targets/lwip/lwip_glue.h"

#include <stdlib.h>

#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_semaphore.h"

#define TAG "Lwip"

// Made once by sys_init, which therefore has to run before the first sys_arch_protect.
static VeskMutex* lwip_protect_mutex = NULL;

extern "C" {

void sys_init(void) {
    // A second call stops here, because replacing the mutex would drop one that a thread may be
    // holding.
    vesk_check(lwip_protect_mutex == NULL);
    lwip_protect_mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
}

u32_t sys_now(void) {
    return vesk_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    // Being recursive, the mutex lets a thread that already holds the protection enter again; each
    // entry needs its own sys_arch_unprotect.
    vesk_check(vesk_mutex_acquire(lwip_protect_mutex, VeskWaitForever) == VeskStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    vesk_check(vesk_mutex_release(lwip_protect_mutex) == VeskStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    // The handle must be empty on entry, otherwise the mutex it already holds would be lost.
    vesk_check(mutex && mutex->mutex == NULL);
    mutex->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    SYS_STATS_INC_USED(mutex);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    vesk_check(vesk_mutex_acquire(mutex->mutex, VeskWaitForever) == VeskStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    vesk_check(vesk_mutex_release(mutex->mutex) == VeskStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    vesk_mutex_free(mutex->mutex);
    // Makes sys_mutex_valid report false, and lets sys_mutex_new accept the same handle again.
    mutex->mutex = NULL;
    SYS_STATS_DEC(mutex.used);
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    vesk_check(sem && sem->semaphore == NULL);
    // The maximum is one, so the starting count is cut down to given or not given: a count of 5
    // starts the same as 1.
    sem->semaphore = vesk_semaphore_alloc(1, count ? 1 : 0);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // A binary semaphore that is already given stays given.
    VeskStatus status = vesk_semaphore_release(sem->semaphore);
    vesk_check(status == VeskStatusOk || status == VeskStatusErrorResource);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    // To lwIP a timeout of 0 means wait without limit, so it is translated before the call. Other
    // values pass unchanged, as one tick is one millisecond.
    VeskStatus status = vesk_semaphore_acquire(sem->semaphore, timeout == 0 ? VeskWaitForever : timeout);
    // The value is not the time waited: lwIP only tells SYS_ARCH_TIMEOUT apart from everything
    // else.
    if(status == VeskStatusOk) return 1;
    vesk_check(status == VeskStatusErrorTimeout);
    return SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    vesk_semaphore_free(sem->semaphore);
    sem->semaphore = NULL;
    SYS_STATS_DEC(sem.used);
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vesk_check(mbox && size >= 1);
    // Each item is one pointer, so the put and get calls below pass the address of a pointer
    // variable, not the message itself.
    mbox->queue = vesk_message_queue_alloc((uint32_t)size, sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

// Blocks the caller for as long as the mailbox is full; sys_mbox_trypost is the variant that does
// not wait.
void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    vesk_check(vesk_message_queue_put(mbox->queue, &msg, VeskWaitForever) == VeskStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    // With a wait of 0 a full mailbox fails at once. The message was not queued then, so it still
    // belongs to the caller, and the failure is counted in the mailbox statistics.
    if(vesk_message_queue_put(mbox->queue, &msg, 0) == VeskStatusOk) return ERR_OK;
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    // Received into a local first because msg may be null; the message is then taken off the queue
    // and dropped.
    void* message = NULL;
    VeskStatus status = vesk_message_queue_get(mbox->queue, &message, timeout == 0 ? VeskWaitForever : timeout);
    if(status == VeskStatusOk) {
        if(msg) *msg = message;
        return 1;
    }
    // Running out of time is the one failure that callers can handle; anything else stops the
    // system.
    if(status != VeskStatusErrorTimeout) vesk_crash("sys_arch_mbox_fetch: unexpected error");
    if(msg) *msg = NULL;
    return SYS_ARCH_TIMEOUT;
}

// Returns 0 when a message was taken. On SYS_MBOX_EMPTY, *msg is left as it was, unlike
// sys_arch_mbox_fetch, which sets it to NULL on a timeout.
u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* message = NULL;
    if(vesk_message_queue_get(mbox->queue, &message, 0) != VeskStatusOk) return SYS_MBOX_EMPTY;
    if(msg) *msg = message;
    return 0;
}

// Frees the queue only. Messages still in it are not looked at, so they have to be fetched
// beforehand.
void sys_mbox_free(sys_mbox_t* mbox) {
    vesk_message_queue_free(mbox->queue);
    mbox->queue = NULL;
    SYS_STATS_DEC(mbox.used);
}

// Adapts lwIP's thread function, which returns nothing, to the runtime's entry, which returns a
// status. Its return is what ends the thread and leads to the clean-up below.
static int32_t sys_thread_wrapper_callback(void* context) {
    ThreadWrapper* wrapper = (ThreadWrapper*)context;
    wrapper->function(wrapper->arg);
    return 0;
}

// The reclaimer reports Stopped after the thread has ended: its objects can go then.
static void sys_thread_wrapper_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    if(state != VeskThreadStateStopped) return;
    vesk_thread_free(thread);
    // The context is the ThreadWrapper from sys_thread_new, so the sys_thread_t handed out there
    // must not be followed once its thread has ended.
    free(context);
}

// The priority is ignored, so TCPIP_THREAD_PRIO has no effect here. Running out of memory for the
// wrapper stops the system instead of returning an invalid handle.
sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stacksize, int prio) {
    (void)prio;
    vesk_check(function && stacksize > 0);
    ThreadWrapper* wrapper = (ThreadWrapper*)calloc(1, sizeof(ThreadWrapper));
    vesk_check(wrapper);
    wrapper->function = function;
    wrapper->arg = arg;
    wrapper->thread = vesk_thread_alloc_ex(name, (uint32_t)stacksize, sys_thread_wrapper_callback, wrapper);
    // Set before the start, so that even a thread whose function returns at once is reclaimed.
    vesk_thread_set_state_callback(wrapper->thread, sys_thread_wrapper_state_callback, wrapper);
    vesk_thread_start(wrapper->thread);
    sys_thread_t handle = {wrapper};
    return handle;
}

void lwip_glue_assert_core_locked(void) {
    // Before tcpip_init has made the core lock, only the start-up runs.
    if(lock_tcpip_core.mutex == NULL) return;
    // The lock must be held by the calling thread itself; another thread holding it does not
    // count.
    vesk_check(vesk_mutex_get_owner(lock_tcpip_core.mutex) == vesk_thread_get_current_id());
}

void lwip_glue_platform_assert(const char* message, const char* file, int line) {
    // Logged before the crash because the crash text is fixed and names neither the assertion nor
    // its place.
    VESK_LOG_E(TAG, "Assertion \"%s\" failed at %s:%d", message, file, line);
    vesk_crash("lwIP assertion failed");
}

uint32_t lwip_glue_rand(void) {
    uint32_t value = 0;
    vesk_hal_random_fill_buf((uint8_t*)&value, sizeof(value));
    return value;
}

}  // extern "C"
