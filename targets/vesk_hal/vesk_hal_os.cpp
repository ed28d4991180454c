#include "targets/vesk_hal/vesk_hal_os.h"

#include "FreeRTOS.h"
#include "vesk/core/vesk_log.h"

void vesk_hal_os_init(void) {
    VESK_LOG_I("VeskHalOs", "Init OK");
}

// The kernel's own tick handler; before the scheduler runs there is nothing to tick.
void vesk_hal_os_tick(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}
