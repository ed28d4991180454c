// The fiber records of fiber carriers (hk_internal.h has the calls). Not part of the kernel's
// interface.
#pragma once

#include <stddef.h>

#include "sim/kernel/hk_internal.h"

namespace hk {

struct Fiber {
    void* sp = nullptr;        // the stack pointer while switched out
    char* stack = nullptr;     // lowest usable address of the stack (null: the host thread's own)
    size_t size = 0;
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    bool live = false;         // a flow of control of the simulation uses it
    // The thread's kernel variables while the fiber is switched out.
    Context* ctx = nullptr;
    uint32_t isr_depth = 0;
    bool host_context = false;
    // Sanitizers' bookkeeping.
    void* fake_stack = nullptr;
    const void* asan_bottom = nullptr;  // the host fiber's bounds, learned on leaving it
    size_t asan_size = 0;
    void* tsan = nullptr;
};

// Enough for every task of the firmware and its tests; the stacks are made when first used and
// kept for later fibers.
constexpr size_t kFiberCount = 256;

}  // namespace hk
