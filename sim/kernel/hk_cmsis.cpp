// The processor core's intrinsics (cmsis_compiler.h) on the simulated core.
#include "cmsis_compiler.h"

#include "FreeRTOS.h"
#include "sim/kernel/host_kernel.h"

namespace {

// The BASEPRI register keeps the priority in its top configPRIO_BITS bits.
constexpr uint32_t kPriorityShift = 8 - configPRIO_BITS;

uint8_t priority_of(uint32_t basepri) { return uint8_t((basepri & 0xFFu) >> kPriorityShift); }

}  // namespace

extern "C" {

uint32_t __get_PRIMASK(void) { return hk_irq_all_disabled() ? 1u : 0u; }
void __set_PRIMASK(uint32_t priMask) { hk_irq_restore_all((priMask & 1u) != 0); }
void __disable_irq(void) { hk_irq_disable_all(); }
void __enable_irq(void) { hk_irq_restore_all(false); }

uint32_t __get_BASEPRI(void) { return uint32_t(hk_irq_mask()) << kPriorityShift; }
void __set_BASEPRI(uint32_t basePri) { hk_irq_restore_mask(priority_of(basePri)); }
void __set_BASEPRI_MAX(uint32_t basePri) { hk_irq_raise_mask(priority_of(basePri)); }

uint32_t __get_IPSR(void) { return hk_active_exception(); }

void __WFI(void) {
    if(hk_irq_all_disabled()) hk_halt();
    hk_preempt();
}

}  // extern "C"
