#include "targets/vesk_hal/vesk_hal_cortex.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "sim/chip/chip_nvic.h"
#include "cmsis_compiler.h"
#include "targets/vesk_hal/vesk_hal_vectors.h"

uint32_t SystemCoreClock = 180000000u;

static bool vesk_hal_cortex_reset;

void vesk_hal_cortex_init_early(void) {
    vesk_hal_vectors_install();
    chip_dwt_write(ChipDwtRegDemcr, chip_dwt_read(ChipDwtRegDemcr) | CHIP_DWT_DEMCR_TRCENA | CHIP_DWT_DEMCR_MON_EN);
    chip_dwt_write(ChipDwtRegCtrl, chip_dwt_read(ChipDwtRegCtrl) | CHIP_DWT_CTRL_CYCCNTENA);
    // The counter is the simulation's clock, which starts at 0 at power-on.
    chip_dwt_write(ChipDwtRegCyccnt, 0);
}

uint32_t vesk_hal_cpu_get_cycle_count(void) {
    return chip_dwt_read(ChipDwtRegCyccnt);
}

uint32_t vesk_hal_cpu_get_cycles_per_us(void) {
    return SystemCoreClock / 1000000u;
}

// The host stand-in for the core's halting-control register: a process that is being traced
// (TracerPid in /proc/self/status not 0) has a debugger attached. Uses only system calls and a
// stack buffer, as the crash routine needs.
bool vesk_hal_debug_is_attached(void) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    char buffer[2048];
    ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if(length <= 0) return false;
    buffer[length] = '\0';
    const char* field = strstr(buffer, "TracerPid:");
    if(!field) return false;
    field += strlen("TracerPid:");
    while(*field == ' ' || *field == '\t') field++;
    return *field >= '1' && *field <= '9';
}

void vesk_hal_debug_enable(void) {
}

void vesk_hal_cortex_system_reset(void) {
    vesk_hal_cortex_reset = true;
    __disable_irq();
    for(;;) {
        __WFI();
    }
}

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
}

bool vesk_hal_cortex_reset_requested(void) {
    return vesk_hal_cortex_reset;
}
