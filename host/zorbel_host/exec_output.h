// What `zorbel-host exec` makes of a command's session output.
#pragma once

#include <string>

struct ExecResult {
    std::string output;  // the command's output with "\n" line ends
    int status = 0;      // from the last "RET: n" line; 127 for an unknown command; else 0
};

// Commands are typed as they are: only printable characters (a Tab would complete, control
// characters would edit the line).
bool exec_command_is_valid(const std::string& command);

// `session` is everything after the first prompt: the echo of the command and its line end, the
// command's output, then (unless the session ended) the next prompt.
ExecResult exec_parse_output(const std::string& session);
