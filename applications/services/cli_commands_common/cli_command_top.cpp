/*
 * Draws a table of threads under a summary of interrupt time, uptime and heap, and redraws it in
 * place until the session ends. One thread list serves the whole run and is filled anew on each
 * pass, then handed to the two printing functions. Escape sequences overwrite the old screen
 * instead of clearing it first.
 */
#include <stdio.h>

#include "applications/services/cli_commands_common/cli_commands_common.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread_list.h"

#define CLI_COMMAND_TOP_DEFAULT_INTERVAL_MS 1000

static void cli_command_top_print_summary(VeskThreadList* list, uint32_t tick) {
    // Hours are not wrapped into days: 90061 s prints as 25h1m1s. Each line ends by erasing to its
    // end, which removes what a longer line left there.
    uint32_t seconds = tick / vesk_kernel_get_tick_frequency();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\e[0K\r\n", vesk_thread_list_size(list),
           (double)(vesk_thread_list_get_isr_time(list) * 100.0f), (unsigned long)(seconds / 3600),
           (unsigned long)(seconds / 60 % 60), (unsigned long)(seconds % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\e[0K\r\n\e[0K\r\n", memmgr_get_total_heap(),
           memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
}

static void cli_command_top_print_threads(VeskThreadList* list) {
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\e[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
           "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < vesk_thread_list_size(list); i++) {
        const VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\e[0K\r\n", item->app_id, item->name,
               item->state, (int)item->priority, (unsigned long)item->stack_address, (unsigned long)item->stack_size,
               (unsigned long)item->stack_min_free, item->heap, (double)item->cpu);
    }
}

void cli_command_top(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    int32_t interval = CLI_COMMAND_TOP_DEFAULT_INTERVAL_MS;
    if(!args_read_int_and_trim(args, &interval)) {
        // Set again so that the default holds even if a failed read changed the variable.
        interval = CLI_COMMAND_TOP_DEFAULT_INTERVAL_MS;
    }
    VeskThreadList* list = vesk_thread_list_alloc();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        uint32_t tick = vesk_get_tick();
        vesk_thread_enumerate(list);
        // Back to the top left corner to draw over the last screen. An interval of 0 skips this,
        // and its single screen follows the earlier output.
        if(interval != 0) {
            printf("\e[1;1H");
        }
        cli_command_top_print_summary(list, tick);
        cli_command_top_print_threads(list);
        // Erases below the table, where rows of threads that have since ended would remain.
        printf("\e[0J");
        fflush(stdout);
        if(interval <= 0) {
            break;
        }
        // Ctrl+C is looked for between passes, so a long interval also delays the exit.
        vesk_delay_ms((uint32_t)interval);
    }
    vesk_thread_list_free(list);
}
