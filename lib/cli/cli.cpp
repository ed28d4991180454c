/*
 * Builds the command registry at start-up and gives running commands two helpers, one that prints
 * usage text and one that polls for a request to stop.
 */
#include "cli/cli.h"

#include <stdio.h>

#include "firmware_applications_si917/applications.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_record.h"

#define CLI_KEY_ETX 0x03

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    for(size_t i = 0; i < OSTRA_CLI_COMMANDS_COUNT; i++) {
        const OstraInternalCommandApplication* row = &OSTRA_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL, row->stack_size);
    }
    // Published only after the loop, so whoever opens the record finds the table's commands
    // already registered.
    vesk_record_create(RECORD_CLI, registry);
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vesk_check(cmd);
    vesk_check(usage);
    if(arg) {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        printf("usage: %s %s", cmd, usage);
    }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) {
        return true;
    }
    // getchar could block on empty input, so the pipe is asked first; it must be the calling
    // thread's standard input.
    if(pipe_bytes_available(pipe) == 0) {
        return false;
    }
    return getchar() == CLI_KEY_ETX;
}
