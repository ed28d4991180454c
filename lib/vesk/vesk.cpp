#include "vesk/vesk.h"

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel_port.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

#define VESK_SCRUB_QUEUE_LENGTH 8u

static void vesk_check_startup_context(void) {
    vesk_check(!hk_in_isr());
    vesk_check(!hk_irq_all_disabled());
    vesk_check(hk_irq_mask() == 0);
    vesk_check(!hk_scheduler_started());
}

void vesk_init(void) {
    vesk_check_startup_context();
    vesk_kernel_port_install();
    vesk_thread_scrub_message_queue = vesk_message_queue_alloc(VESK_SCRUB_QUEUE_LENGTH, sizeof(VeskThread*));
    vesk_log_init();
    vesk_record_init();
}

void vesk_run(void) {
    vesk_check_startup_context();
    hk_start();
}

void vesk_background(void) {
    vesk_thread_scrub();
}
