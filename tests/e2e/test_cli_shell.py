"""zorbel-host shell in a real terminal (tmux) against the real zorbel-coproc: a typo corrected
with the arrow keys and backspace, history recall, completion, the escape key, and a terminal
that is as it was afterwards; zorbel-host exec with its output and status."""
import os
import shlex
import signal
import subprocess
import time

from harness import Coproc, check, program

PROMPT = "917>: "


class Tmux:
    """One tmux session on a private server, running a plain shell in a 120x40 pane."""

    count = 0

    def __init__(self):
        Tmux.count += 1
        self.socket = f"zorbel-e2e-{os.getpid()}-{Tmux.count}"
        self.session = "cli"

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, timeout=10,
                              check=True).stdout.decode("utf-8", "replace")

    def __enter__(self):
        env = "env -i PATH=/usr/bin:/bin TERM=xterm-256color PS1='$ ' bash --norc --noprofile"
        self.tmux("new-session", "-d", "-s", self.session, "-x", "120", "-y", "40", env)
        return self

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.session, *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", self.session, "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-t", self.session)

    def wait_for(self, predicate, what, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.screen()
            if predicate(screen):
                return screen
            time.sleep(0.05)
        raise AssertionError(f"{what} did not appear on the screen:\n{self.screen()}")

    def last_line(self):
        lines = [line for line in self.screen().splitlines() if line.strip()]
        return lines[-1] if lines else ""

    def __exit__(self, *exc):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, timeout=10)
        return False


def ends_with(screen, text):
    """Whether the screen's last text is `text` (trailing blanks do not count)."""
    return screen.rstrip().endswith(text.rstrip())


def terminal_settings(term):
    """The pane's icanon, echo and isig settings, as stty reports them."""
    serial = time.time_ns() % 1000000
    # The shell expands the marker, so the typed command line never contains it.
    marker = f"STTY-{serial + 1}-END"
    term.type(f"stty -a | tr ' ' '\\n' | grep -E -- '^-?(icanon|echo|isig)$' | tr '\\n' ' '; "
              f"echo STTY-$(({serial} + 1))-END")
    term.keys("Enter")
    screen = term.wait_for(lambda s: marker in s, "the terminal settings")
    line = [line for line in screen.splitlines() if marker in line][-1]
    return line.replace(marker, "").split()


def interactive_shell():
    with Coproc() as coproc, Tmux() as term:
        before = terminal_settings(term)
        check(before == ["isig", "icanon", "echo"], f"the pane's terminal starts cooked: {before}")
        command = f"{shlex.quote(program('zorbel-host'))} --connect unix:{coproc.link} shell; echo EXIT=$?"
        term.type(command)
        term.keys("Enter")
        term.wait_for(lambda s: "Welcome to Zorbel 917 Command Line Interface!" in s and ends_with(s, PROMPT),
                      "the welcome text and the prompt")

        # A typo, corrected in place: back to the "p", delete it, insert the "o".
        term.type("echp hello")
        term.wait_for(lambda s: ends_with(s, PROMPT + "echp hello"), "the typed line")
        term.keys(*(["Left"] * 6))
        term.keys("BSpace")
        term.type("o")
        term.wait_for(lambda s: ends_with(s, PROMPT + "echo hello"), "the corrected line")
        term.keys("Enter")
        screen = term.wait_for(lambda s: ends_with(s, PROMPT) and "\nhello\n" in s, "the command's output")
        check(PROMPT + "echo hello" in screen, screen)

        # Recalled with Up, run again.
        term.keys("Up")
        term.wait_for(lambda s: ends_with(s, PROMPT + "echo hello"), "the recalled command")
        term.keys("Enter")
        term.wait_for(lambda s: s.count("\nhello\n") == 2 and ends_with(s, PROMPT), "the second run")

        # A name completed with Tab (one match: inserted at once).
        term.type("upt")
        term.keys("Tab")
        term.wait_for(lambda s: ends_with(s, PROMPT + "uptime"), "the completed name")
        term.keys("Enter")
        term.wait_for(lambda s: "Uptime: 00d 00h" in s and ends_with(s, PROMPT), "the uptime")

        # Ctrl+] leaves; the terminal is cooked again.
        term.keys("C-]")
        # The status line, not the typed command line that asks for it.
        screen = term.wait_for(lambda s: any(line.startswith("EXIT=") for line in s.splitlines()),
                               "the end of zorbel-host")
        check("\nEXIT=0" in screen, screen)
        check("zorbel-host shell: session closed" in screen, screen)
        after = terminal_settings(term)
        check(after == before, f"terminal settings after the session: {after}, before: {before}")
        coproc.wait_for_log("ProtocolDisconnect")


def start_shell(term, coproc):
    command = f"{shlex.quote(program('zorbel-host'))} --connect unix:{coproc.link} shell; echo EXIT=$?"
    term.type(command)
    term.keys("Enter")
    term.wait_for(lambda s: ends_with(s, PROMPT), "the prompt")


def exit_status(term):
    screen = term.wait_for(lambda s: any(line.startswith("EXIT=") for line in s.splitlines()),
                           "the end of zorbel-host")
    return [line for line in screen.splitlines() if line.startswith("EXIT=")][-1]


def terminal_restored_on_failures():
    """The device going away, and zorbel-host killed: the terminal is cooked again."""
    with Tmux() as term:
        before = terminal_settings(term)
        with Coproc() as coproc:
            start_shell(term, coproc)
            coproc.process.kill()
            coproc.process.wait()
            check(exit_status(term) == "EXIT=1", term.screen())
        check(terminal_settings(term) == before, term.screen())
        term.keys("C-l")
        with Coproc() as coproc:
            start_shell(term, coproc)
            host = subprocess.run(["pgrep", "-n", "-f", "zorbel-host --connect unix:" + coproc.link],
                                  capture_output=True, text=True).stdout.split()
            check(len(host) == 1, f"zorbel-host process: {host}")
            os.kill(int(host[0]), signal.SIGTERM)
            check(exit_status(term) == "EXIT=0", term.screen())
        check(terminal_settings(term) == before, term.screen())


def exec_command():
    with Coproc() as coproc:
        r = coproc.host("exec", "echo hello  world")
        check(r.returncode == 0, f"exec: exit {r.returncode}\n{r.stderr.decode()}")
        check(r.stdout == b"hello  world\n", repr(r.stdout))
        r = coproc.host("exec", "uptime")
        check(r.stdout.startswith(b"Uptime: 00d 00h") and r.stdout.endswith(b"s\n"), repr(r.stdout))
        r = coproc.host("exec", "nope")
        check(r.returncode == 127 and b"could not find command `nope`" in r.stdout, repr(r.stdout))
        r = coproc.host("exec", "--timeout", "1500", "log")
        check(r.returncode == 1 and b"Current log level: " in r.stdout, f"{r.returncode} {r.stdout!r}")


if __name__ == "__main__":
    interactive_shell()
    terminal_restored_on_failures()
    exec_command()
    print("ok")
