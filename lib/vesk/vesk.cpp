/*
 * Brings the runtime up: first the queue of ended threads, the log and the records, then the
 * scheduler, with one task given over to the reclaimer. Initialising and starting both stop the
 * system unless interrupts are unmasked and the scheduler has not started.
 */
#include "vesk/vesk.h"

#include "FreeRTOS.h"
#include "cmsis_compiler.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

#define VESK_SCRUB_QUEUE_LENGTH 8u

static void vesk_check_startup_context(void) {
    vesk_check(!xPortIsInsideInterrupt());
    vesk_check(__get_PRIMASK() == 0);
    vesk_check(__get_BASEPRI() == 0);
    vesk_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void vesk_init(void) {
    vesk_check_startup_context();
    vesk_thread_scrub_message_queue = vesk_message_queue_alloc(VESK_SCRUB_QUEUE_LENGTH, sizeof(VeskThread*));
    vesk_log_init();
    vesk_record_init();
}

void vesk_run(void) {
    vesk_check_startup_context();
    vTaskStartScheduler();
}

void vesk_background(void) {
    vesk_thread_scrub();
}
