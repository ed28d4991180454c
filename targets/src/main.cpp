// The firmware's entry after reset, and its initial thread.
#include "firmware_applications_si917/svc_startup.h"
#include "targets/vesk_hal/vesk_hal.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"
#include "vesk/vesk.h"

#define INIT_THREAD_NAME "Init"
#define INIT_THREAD_STACK_SIZE 1024

// Body of the "Init" thread: the rest of the board, the services and hooks, then the
// reclaimer of stopped threads for the rest of the run.
int32_t init_task(void* context) {
    (void)context;
    vesk_hal_init();
    ostra_init();
    vesk_background();
    return 0;
}

int main(void) {
    vesk_init();
    vesk_log_set_level(VeskLogLevelDebug);
    vesk_hal_init_early();
    // The kernel is not running yet, so this thread gets the appid "driver".
    VeskThread* init = vesk_thread_alloc_ex(INIT_THREAD_NAME, INIT_THREAD_STACK_SIZE, init_task, nullptr);
    vesk_thread_start(init);
    vesk_run();
    vesk_crash("Kernel is Dead");
}
