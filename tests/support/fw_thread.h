// A runtime thread around a host function, for tests that need a second party.
#pragma once

#include <functional>
#include <stdint.h>
#include <utility>

#include "vesk/core/vesk_thread.h"

// Runs the body from construction on; join() waits for it and frees the thread, and the destructor
// does the same. Copying is barred because the running thread holds a pointer to this object.
class FwThread {
public:
    FwThread(const char* name, std::function<void()> body, uint32_t stack_size = 8192) : body_(std::move(body)) {
        thread_ = vesk_thread_alloc_ex(name, stack_size, run, this);
        vesk_thread_start(thread_);
    }
    FwThread(const FwThread&) = delete;
    FwThread& operator=(const FwThread&) = delete;
    ~FwThread() { join(); }

    void join() {
        if(thread_ == nullptr) return;
        vesk_thread_join(thread_);
        vesk_thread_free(thread_);
        // Cleared so that the destructor does nothing after an explicit join().
        thread_ = nullptr;
    }

private:
    static int32_t run(void* context) {
        static_cast<FwThread*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
    VeskThread* thread_ = nullptr;
};
