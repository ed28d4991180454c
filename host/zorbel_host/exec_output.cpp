/*
 * Checks a command before it is typed into the device's shell, then separates its output and exit
 * status from the echo and prompt around them. The text "ls\r\nabc\r\nRET: 3\r\n" followed by the
 * prompt gives the output "abc\nRET: 3\n" and status 3.
 */
#include "host/zorbel_host/exec_output.h"

#include <stdlib.h>
#include <string.h>

#include "host/zorbel_host/cli_client.h"

bool exec_command_is_valid(const std::string& command) {
    if(command.find_first_not_of(' ') == std::string::npos) return false;
    // Bytes from 0x80 up are refused whether char is signed (below 0x20) or unsigned (above 0x7E).
    for(char c : command)
        if(c < 0x20 || c > 0x7E) return false;
    return true;
}

namespace {

// "RET: n" as a whole line.
bool parse_ret_line(const std::string& line, int* status) {
    static const char kRet[] = "RET: ";
    if(line.compare(0, sizeof(kRet) - 1, kRet) != 0) return false;
    const char* digits = line.c_str() + sizeof(kRet) - 1;
    char* end = nullptr;
    // Only the low eight bits are kept: "RET: -1" gives 255, "RET: 256" gives 0.
    long value = strtol(digits, &end, 10);
    if(end == digits || *end != '\0') return false;
    *status = int(value & 0xFF);
    return true;
}

}  // namespace

ExecResult exec_parse_output(const std::string& session) {
    std::string text = session;
    // The echo ends with the first line end (the shell echoes printable characters only).
    size_t echo_end = text.find("\r\n");
    text = echo_end == std::string::npos ? std::string() : text.substr(echo_end + 2);
    // Cut only at the very end, so prompt text inside the output stays.
    size_t prompt = text.rfind(hostcli::kPrompt);
    if(prompt != std::string::npos && prompt + strlen(hostcli::kPrompt) == text.size()) text.resize(prompt);

    ExecResult result;
    if(text.find("\e[31mcould not find command `") == 0) result.status = 127;
    size_t start = 0;
    while(start < text.size()) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Leaves the status alone on other lines, so the last match wins.
        parse_ret_line(line, &result.status);
        result.output += line + "\n";
        if(end == std::string::npos) break;
        start = end + 2;
    }
    return result;
}
