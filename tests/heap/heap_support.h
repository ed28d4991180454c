// Helpers of the heap tests: a heap without holes, raw reads of released memory, the free-block
// listing as data.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/image/firmware_libc.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Reads memory that may be poisoned (released payloads) without the sanitizer's objection.
__attribute__((no_sanitize("address"))) inline bool raw_all_equal(const void* memory, size_t size, uint8_t value) {
    const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(memory);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i] != value) return false;
    }
    return true;
}

// Fills every free block below the top free area with small blocks, runs `body` with the payload
// address at which the top free area starts (so consecutive allocations land one after the
// other from there), and releases the fillers.
inline void with_clean_heap(const std::function<void(void*)>& body) {
    void* top = fw_malloc(64 * 1024);
    fw_free(top);
    std::vector<void*> fillers;
    for(;;) {
        void* p = fw_malloc(1);
        if(p == top) {
            fw_free(p);
            break;
        }
        fillers.push_back(p);
    }
    body(top);
    for(void* p : fillers) fw_free(p);
}

struct FreeBlock {
    uintptr_t address;
    size_t size;
};

// memmgr_heap_printf_free_blocks, captured from the calling thread's standard output.
inline std::vector<FreeBlock> list_free_blocks() {
    std::string text;
    vesk_thread_set_stdout_callback(
        [](const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); },
        &text);
    memmgr_heap_printf_free_blocks();
    vesk_thread_set_stdout_callback(nullptr, nullptr);
    std::vector<FreeBlock> blocks;
    size_t position = 0;
    while(position < text.size()) {
        size_t end = text.find("\r\n", position);
        if(end == std::string::npos) break;
        std::string line = text.substr(position, end - position);
        void* address = nullptr;
        unsigned long size = 0;
        int consumed = 0;
        if(sscanf(line.c_str(), "A %p S %lu%n", &address, &size, &consumed) == 2 && size_t(consumed) == line.size()) {
            blocks.push_back({reinterpret_cast<uintptr_t>(address), size});
        } else {
            ADD_FAILURE() << "unexpected listing line: " << line;
        }
        position = end + 2;
    }
    EXPECT_EQ(position, text.size()) << "every line ends with CR LF: " << text;
    return blocks;
}
