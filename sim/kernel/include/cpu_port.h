// The processor port: what the firmware needs of its processor beyond the core intrinsics. Here
// the processor is the host's; its code lives in sim/kernel/port/, one file per architecture.
//
// The crash entry. The firmware's crash routine is entered through vPortCrashEntry, called with
// one argument (the message) so that the caller's other registers reach the entry untouched. The
// entry stores them before anything else runs, as the core's thirteen words r0 to r11 and lr,
// then calls the firmware's vApplicationCrashHook with the message and the stored words. The host
// processor's registers stand in for the core's:
//   i386:   r0..r7 = eax, ebx, ecx, edx, esi, edi, ebp, esp at the call (before the return
//           address was pushed), r8 = eflags, r9..r11 = 0, lr = the return address.
//   x86_64: r0..r11 = the low 32 bits of rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp at the call,
//           r8, r9, r10, r11; lr = the low 32 bits of the return address. The message itself
//           travels in rdi (r5), as the calling convention wants it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define portCRASH_REGISTER_COUNT 13u

// Never returns.
__attribute__((noreturn)) void vPortCrashEntry(const char* message);

// Supplied by the firmware: reports the crash. `registers` holds portCRASH_REGISTER_COUNT words
// (r0 to r11, then lr) on the entry's stack, valid for as long as the hook runs. Must not return.
__attribute__((noreturn)) void vApplicationCrashHook(const char* message, const uint32_t* registers);

#ifdef __cplusplus
}
#endif
