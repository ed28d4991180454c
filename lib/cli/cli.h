// The command line's start-up hook and the helpers that commands share.
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"

// Record of the system registry (a CliRegistry).
#define RECORD_CLI "cli"

// Start-up hook: creates the system registry, registers every row of the command table and
// publishes the registry as record "cli".
void cli_on_system_start(void);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" when `arg` is given, else
// "usage: <cmd> <usage>", to the calling thread's standard output (no line end after the usage).
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// For long-running commands: true when the pipe is broken, or when a byte is waiting and it is
// Ctrl+C (ETX). A waiting byte is read from standard input and consumed in any case.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
