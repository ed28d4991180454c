// The chip SDK's fatal paths, routed into the system's crash handling.
#include "applications/services/nvm/nvm.h"
#include "vesk/core/vesk_check.h"

extern "C" void assertEFM(const char* file, int line) {
    (void)file;
    (void)line;
    vesk_crash("AssertEFM");
}

extern "C" long __wrap__write_r(void* reent, int fd, const void* buffer, size_t count) {
    (void)reent;
    (void)fd;
    (void)buffer;
    (void)count;
    vesk_crash("write_r()");
}
