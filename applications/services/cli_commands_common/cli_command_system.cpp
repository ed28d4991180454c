// uptime, free, free_blocks and echo.
#include <stdio.h>

#include "applications/services/cli_commands_common/cli_commands_common.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"

void cli_command_uptime(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Whole seconds, split by division and remainder: 93784 s gives 1 day, 26 % 24 = 2 hours, 1563
    // % 60 = 3 minutes and 4 seconds, printed as "01d 02h 03m 04s".
    uint32_t seconds = vesk_get_tick() / vesk_kernel_get_tick_frequency();
    printf("Uptime: %02lud %02luh %02lum %02lus", (unsigned long)(seconds / 86400), (unsigned long)(seconds / 3600 % 24),
           (unsigned long)(seconds / 60 % 60), (unsigned long)(seconds % 60));
}

void cli_command_free(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // The figures come from separate calls, so they need not match exactly if other threads
    // allocate in between. "Minimum heap size" is the minimum of the free heap.
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    // Passed as an argument and not as the format, so a percent sign in the text is printed as it
    // is.
    printf("%s\r\n", vesk_string_get_cstr(args));
}
