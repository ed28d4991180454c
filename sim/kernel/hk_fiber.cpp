// Fiber carriers: every flow of control of the simulation on one host thread, each on a stack
// of its own, switched by the port's hk_port_switch. The sanitizers are told of every switch
// (AddressSanitizer checks each stack against its own bounds, ThreadSanitizer keeps each
// fiber's accesses apart).
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/kernel/hk_fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#define HK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define HK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HK_TSAN 1
#endif
#endif

#if defined(HK_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(HK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace hk {

namespace {

// Far more than a task of the firmware uses, also with the sanitizers' larger frames (a new
// fiber's stack is marked addressable as a whole under AddressSanitizer, so it is not larger).
constexpr size_t kFiberStackBytes = 1u << 20;

Fiber fibers_table[kFiberCount];
Fiber host_record;
// The fiber that runs now on the simulation's thread, and the one it was switched from.
Fiber* running = nullptr;
Fiber* switched_from = nullptr;

void save_thread_state(Fiber* f) {
    f->ctx = tls_ctx;
    f->isr_depth = tls_isr_depth;
    f->host_context = tls_host_context;
}

// Arriving on `self` (just switched to it): the sanitizers learn where the thread now runs.
void arrived(Fiber* self) {
#if defined(HK_ASAN)
    const void* from_bottom = nullptr;
    size_t from_size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &from_bottom, &from_size);
    // The host thread's stack becomes known when the thread leaves it the first time.
    if(switched_from == &host_record && !host_record.stack) {
        host_record.asan_bottom = from_bottom;
        host_record.asan_size = from_size;
    }
#endif
    running = self;
    tls_ctx = self->ctx;
    tls_isr_depth = self->isr_depth;
    tls_host_context = self->host_context;
    tls_pending_wake = nullptr;
}

void leave(Fiber* to, void** fake_stack) {
#if defined(HK_ASAN)
    __sanitizer_start_switch_fiber(fake_stack, to->stack ? to->stack : to->asan_bottom,
                                   to->stack ? to->size : to->asan_size);
#else
    (void)fake_stack;
#endif
#if defined(HK_TSAN)
    __tsan_switch_to_fiber(to->tsan, 0);
#endif
    (void)to;
}

void fiber_main(void* argument) {
    Fiber* self = static_cast<Fiber*>(argument);
    arrived(self);
    self->entry(self->argument);
    abort();  // an entry ends with fiber_exit
}

bool make_stack(Fiber* f) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, kFiberStackBytes + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if(base == MAP_FAILED) return false;
    // A guard page below the stack: an overflow faults instead of writing over a neighbour.
    mprotect(base, page, PROT_NONE);
    f->stack = static_cast<char*>(base) + page;
    f->size = kFiberStackBytes;
#if defined(HK_TSAN)
    f->tsan = __tsan_create_fiber(0);
#endif
    return true;
}

}  // namespace

Fiber* fiber_create(void (*entry)(void*), void* argument) {
    Fiber* f = nullptr;
    for(Fiber& candidate : fibers_table) {
        if(!candidate.live) {
            f = &candidate;
            break;
        }
    }
    if(!f || (!f->stack && !make_stack(f))) return nullptr;
#if defined(HK_ASAN)
    // Frames of an earlier fiber on this stack leave their guard areas marked.
    ASAN_UNPOISON_MEMORY_REGION(f->stack, f->size);
#endif
    f->entry = entry;
    f->argument = argument;
    f->fake_stack = nullptr;
    f->ctx = nullptr;
    f->isr_depth = 0;
    f->host_context = false;
    f->sp = port_fiber_stack(f->stack + f->size, fiber_main, f);
    f->live = true;
    return f;
}

void fiber_release(Fiber* fiber) {
    if(fiber) fiber->live = false;
}

void fiber_host_enter() {
    running = &host_record;
    // Each run may come from another host thread: ThreadSanitizer knows it by its own fiber.
#if defined(HK_TSAN)
    host_record.tsan = __tsan_get_current_fiber();
#endif
}

Fiber* host_fiber() { return &host_record; }

Fiber* current_fiber() { return running ? running : host_fiber(); }

void fiber_switch(Fiber* to) {
    Fiber* from = current_fiber();
    if(to == from) return;
    save_thread_state(from);
    switched_from = from;
    leave(to, &from->fake_stack);
    hk_port_switch(&from->sp, to->sp);
    arrived(from);
}

void fiber_exit(Fiber* to) {
    Fiber* from = current_fiber();
    switched_from = from;
    void* discarded = nullptr;
    // No fake stack to keep: the fiber's frames are gone for good.
    leave(to, nullptr);
    hk_port_switch(&discarded, to->sp);
    abort();
}

Fiber* fiber_target(Context* me) {
    Context* holder = K.cpu;
    if(!K.stopping && !K.halted && holder && holder != me && holder->fiber) return holder->fiber;
    return K.main_ctx.fiber;
}

}  // namespace hk
