// A shell on one end of a pipe, driven from the other end as a terminal would.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "sim/image/firmware_libc.h"
#include "vesk/core/vesk_kernel.h"

namespace keys {
inline const std::string up = "\e[A", down = "\e[B", right = "\e[C", left = "\e[D";
inline const std::string home = "\e[H", end = "\e[F";
inline const std::string ctrl_left = "\e[1;5D", ctrl_right = "\e[1;5C";
}  // namespace keys

inline void fixture_motd(void* context) {
    fw_printf("MOTD %s", static_cast<const char*>(context));
}

struct ShellFixture {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    PipeSide* terminal = pipe.alices_side;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = nullptr;

    // Creates the shell; `commands` are registered first (name, flags, callback, context).
    void start(const char* prompt = "917") {
        shell = cli_shell_alloc(fixture_motd, (void*)"ctx", pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell, prompt);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
    }

    void type(const std::string& bytes) { pipe_send(terminal, bytes.data(), bytes.size()); }

    // Everything the shell printed within `settle_ms` of simulated time.
    std::string read(uint32_t settle_ms = 50) {
        vesk_delay_ms(settle_ms);
        std::string text;
        size_t available = pipe_bytes_available(terminal);
        if(available > 0) {
            text.resize(available);
            text.resize(pipe_receive(terminal, text.data(), available));
        }
        return text;
    }

    std::string keys(const std::string& bytes) {
        type(bytes);
        return read();
    }

    // Ends the session from the terminal side and waits for the shell.
    void finish() {
        pipe_free(terminal);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};
