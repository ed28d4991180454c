// The system commands of the command line: thread and heap statistics, uptime, the live log and
// echo. Each runs in a thread of its own with the pipe as standard input and output and ends
// every line with "\r\n" (uptime prints no line end).
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "vesk/core/vesk_string.h"

// top [interval ms]: threads, interrupt time, uptime and heap; refreshed every interval (1000 ms
// by default) until Ctrl+C or the end of the session; an interval of 0 or less prints one screen.
void cli_command_top(PipeSide* pipe, VeskString* args, void* context);
// uptime: "Uptime: DDd HHh MMm SSs".
void cli_command_uptime(PipeSide* pipe, VeskString* args, void* context);
// free: heap and pool figures.
void cli_command_free(PipeSide* pipe, VeskString* args, void* context);
// free_blocks: the heap's free blocks.
void cli_command_free_blocks(PipeSide* pipe, VeskString* args, void* context);
// log [level]: the live log until Ctrl+C or the end of the session, optionally at another level,
// which is restored afterwards.
void cli_command_log(PipeSide* pipe, VeskString* args, void* context);
// echo text: prints the text.
void cli_command_echo(PipeSide* pipe, VeskString* args, void* context);
// device_info: the device-information registry's properties, "%-30s: %s" a line.
void cli_command_device_info(PipeSide* pipe, VeskString* args, void* context);
