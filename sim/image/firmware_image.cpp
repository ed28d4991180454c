#include "sim/image/firmware_image.h"

#include <stdint.h>
#include <stdlib.h>

// Bounds of the firmware's writable data, provided by the linker for the sections that the
// firmware image step names fw_data and fw_bss.
extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
}

namespace {

// Plain copies: the firmware's data holds the sanitizers' guard areas between globals, which a
// checked copy would report (and a check of every step would make each reset slow). Word by
// word where both sides are aligned (the sections are), the rest byte by byte.
__attribute__((no_sanitize("address", "thread", "undefined"))) void raw_copy(char* to, const char* from, size_t size) {
    size_t i = 0;
    if((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % sizeof(uintptr_t) == 0) {
        volatile uintptr_t* tw = reinterpret_cast<volatile uintptr_t*>(to);
        const uintptr_t* fw = reinterpret_cast<const uintptr_t*>(from);
        for(; i + sizeof(uintptr_t) <= size; i += sizeof(uintptr_t)) tw[i / sizeof(uintptr_t)] = fw[i / sizeof(uintptr_t)];
    }
    volatile char* t = to;
    for(; i < size; i++) t[i] = from[i];
}

__attribute__((no_sanitize("address", "thread", "undefined"))) void raw_zero(char* to, size_t size) {
    size_t i = 0;
    if(reinterpret_cast<uintptr_t>(to) % sizeof(uintptr_t) == 0) {
        volatile uintptr_t* tw = reinterpret_cast<volatile uintptr_t*>(to);
        for(; i + sizeof(uintptr_t) <= size; i += sizeof(uintptr_t)) tw[i / sizeof(uintptr_t)] = 0;
    }
    volatile char* t = to;
    for(; i < size; i++) t[i] = 0;
}

// The contents of fw_data at process start, taken before any firmware code ran.
struct InitialData {
    char* copy = nullptr;
    size_t size = 0;
    InitialData() {
        size = sim_image_data_size();
        if(size) {
            copy = static_cast<char*>(malloc(size));
            raw_copy(copy, __start_fw_data, size);
        }
    }
};

InitialData& initial_data() {
    static InitialData data;
    return data;
}

// Take the snapshot during static initialisation, before main and so before the firmware runs.
[[maybe_unused]] const InitialData& snapshot_at_start = initial_data();

}  // namespace

size_t sim_image_data_size(void) {
    return (__start_fw_data && __stop_fw_data) ? size_t(__stop_fw_data - __start_fw_data) : 0;
}

size_t sim_image_bss_size(void) {
    return (__start_fw_bss && __stop_fw_bss) ? size_t(__stop_fw_bss - __start_fw_bss) : 0;
}

void sim_image_reset(void) {
    InitialData& data = initial_data();
    if(data.size) raw_copy(__start_fw_data, data.copy, data.size);
    size_t bss = sim_image_bss_size();
    if(bss) raw_zero(__start_fw_bss, bss);
}

bool sim_image_contains(const void* address) {
    const char* a = static_cast<const char*>(address);
    if(sim_image_data_size() && a >= __start_fw_data && a < __stop_fw_data) return true;
    if(sim_image_bss_size() && a >= __start_fw_bss && a < __stop_fw_bss) return true;
    return false;
}
