// Captures the calling runtime thread's standard output in a host string.
#pragma once

#include <string>

#include "vesk/core/vesk_thread.h"

class StdoutCapture {
public:
    StdoutCapture() { vesk_thread_set_stdout_callback(write, &text_); }
    ~StdoutCapture() { vesk_thread_set_stdout_callback(nullptr, nullptr); }
    // Everything written so far, pending line-buffered output included.
    std::string text() {
        vesk_thread_stdout_flush();
        return text_;
    }

private:
    static void write(const char* data, size_t size, void* context) {
        static_cast<std::string*>(context)->append(data, size);
    }
    std::string text_;
};
