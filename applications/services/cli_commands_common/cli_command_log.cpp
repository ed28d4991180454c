#include <stdio.h>

#include "applications/services/cli_commands_common/cli_commands_common.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

#define CLI_COMMAND_LOG_POLL_MS 100u
// How long a logging thread waits for a terminal that does not read before output is dropped.
// Waiting for good would stop the system: the threads that carry the session's output and the
// link status log too, and would wait for themselves.
#define CLI_COMMAND_LOG_SEND_TIMEOUT_MS 100u

// Handler calls are serialised by the log.
typedef struct {
    PipeSide* pipe;
    bool stalled;  // the last chunk did not fit: drop without waiting until one fits again
} CliCommandLogSink;

static void cli_command_log_usage(void) {
    printf("<log> \u2014 start logging using the current level from the system settings\r\n");
    printf("<log error> \u2014 only critical errors and other important messages\r\n");
    printf("<log warn> \u2014 non-critical errors and warnings including <log error>\r\n");
    printf("<log info> \u2014 non-critical information including <log warn>\r\n");
    printf("<log default> \u2014 the default system log level (equivalent to <log info>)\r\n");
    printf("<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n");
    printf("<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n");
}

static void cli_command_log_handler(const uint8_t* data, size_t size, void* context) {
    CliCommandLogSink* sink = (CliCommandLogSink*)context;
    uint32_t timeout = sink->stalled ? 0 : CLI_COMMAND_LOG_SEND_TIMEOUT_MS;
    sink->stalled = pipe_send_timeout(sink->pipe, data, size, timeout) < size;
}

void cli_command_log(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    VeskLogLevel previous = vesk_log_get_level();
    bool level_set = false;
    VeskString* word = vesk_string_alloc();
    vesk_string_trim(args, " \n\r\t");
    if(args_read_string_and_trim(args, word)) {
        VeskLogLevel level = VeskLogLevelDefault;
        if(!vesk_log_level_from_string(vesk_string_get_cstr(word), &level)) {
            cli_command_log_usage();
            vesk_string_free(word);
            return;
        }
        vesk_log_set_level(level);
        level_set = true;
    }
    vesk_string_free(word);

    const char* name = "?";
    vesk_log_level_to_string(vesk_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    CliCommandLogSink sink = {pipe, false};
    VeskLogHandler handler = {cli_command_log_handler, &sink};
    vesk_log_add_handler(handler);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        vesk_delay_ms(CLI_COMMAND_LOG_POLL_MS);
    }
    vesk_log_remove_handler(handler);
    if(level_set) {
        vesk_log_set_level(previous);
    }
}
