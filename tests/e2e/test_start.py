"""How zorbel-coproc starts and refuses to: a second instance on the same state folder, a start
that fails half-way, the state folder itself, and bad options of both programs."""
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import time

from harness import Coproc, check, program


def text(data):
    return data.decode("utf-8", "replace")


def run_coproc(*args, timeout=20):
    return subprocess.run([program("zorbel-coproc")] + list(args), capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def run_host(*args, timeout=20):
    return subprocess.run([program("zorbel-host")] + list(args), capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def second_instance_leaves_the_first_alone():
    with Coproc() as first:
        r = run_coproc("--state", first.state, "--log", os.path.join(first.state, "second.log"))
        err = text(r.stderr)
        check(r.returncode == 3, f"second instance: exit {r.returncode}\n{err}")
        check(f"the state folder {first.state} is in use by another zorbel-coproc (process {first.process.pid})"
              in err, err)
        check(not os.path.exists(os.path.join(first.state, "second.log")), "the second one touched nothing")
        # The first one was not powered on by a probe, and its endpoints are still there.
        check(os.path.exists(first.link) and os.path.exists(first.board), os.listdir(first.state))
        check(first.board_request({"cmd": "power"}) == {"ok": True, "powered": False}, "still off")
        check(first.log() == "", f"the first one's log: {first.log()}")
        # Another state folder naming the first one's sockets is refused as well, without a probe.
        other = tempfile.mkdtemp(prefix="zorbel-e2e-other-")
        try:
            r = run_coproc("--state", other, "--host-link", "unix:" + first.link)
            check(r.returncode == 3, f"same host link: exit {r.returncode}\n{text(r.stderr)}")
            check(f"{first.link} is in use by another program (process {first.process.pid})" in text(r.stderr),
                  text(r.stderr))
            check(os.listdir(other) == [], f"nothing left behind: {os.listdir(other)}")
        finally:
            shutil.rmtree(other, ignore_errors=True)
        # ... and so is one naming the first one's LAN socket, whose file stays the first one's.
        lan = os.path.join(first.state, "lan.sock")
        lan_inode = os.stat(lan).st_ino
        other = tempfile.mkdtemp(prefix="zorbel-e2e-other-")
        try:
            r = run_coproc("--state", other, "--lan", "unix:" + lan)
            check(r.returncode == 3, f"same LAN socket: exit {r.returncode}\n{text(r.stderr)}")
            check(f"{lan} is in use by another program (process {first.process.pid})" in text(r.stderr),
                  text(r.stderr))
            check(os.listdir(other) == [], f"nothing left behind: {os.listdir(other)}")
            check(os.stat(lan).st_ino == lan_inode, "the first one's LAN socket was replaced")
        finally:
            shutil.rmtree(other, ignore_errors=True)
        r = first.host("exec", "echo still here", timeout=30)
        check(r.returncode == 0 and "still here" in text(r.stdout), f"{r.returncode} {text(r.stderr)}")


def a_killed_instance_leaves_sockets_the_next_one_replaces():
    state = tempfile.mkdtemp(prefix="zorbel-e2e-killed-")
    try:
        with Coproc(state=state) as first:
            first.process.kill()
            first.process.wait(timeout=10)
            left = sorted(os.listdir(state))
            check({"host-link.sock", "board.sock", "lan.sock"} <= set(left), f"kill -9 leaves its sockets: {left}")
        # The next run on the same folder takes the stale sockets over.
        with Coproc(state=state) as second:
            check(second.board_request({"cmd": "power"}) == {"ok": True, "powered": False}, "the next one serves")
            check("LAN on unix:" + os.path.join(state, "lan.sock") in second.output(), second.output())
    finally:
        shutil.rmtree(state, ignore_errors=True)


def a_failed_start_leaves_nothing_behind():
    state = tempfile.mkdtemp(prefix="zorbel-e2e-fail-")
    try:
        with open(os.path.join(state, "board.sock"), "w") as f:
            f.write("not a socket")
        r = run_coproc("--state", state)
        check(r.returncode == 1, f"exit {r.returncode}\n{text(r.stderr)}")
        check("board.sock exists and is not a socket" in text(r.stderr), text(r.stderr))
        check(sorted(os.listdir(state)) == ["board.sock"], f"left behind: {os.listdir(state)}")
        # A state folder that this run created goes again too.
        fresh = os.path.join(state, "x", "y")
        r = run_coproc("--state", fresh, "--board", "unix:" + os.path.join(state, "board.sock"))
        check(r.returncode == 1, f"exit {r.returncode}\n{text(r.stderr)}")
        check(not os.path.exists(os.path.join(state, "x")), f"left behind: {os.listdir(state)}")
    finally:
        shutil.rmtree(state, ignore_errors=True)


def the_state_folder_is_made_and_kept_private():
    base = tempfile.mkdtemp(prefix="zorbel-e2e-state-")
    try:
        deep = os.path.join(base, "a", "b", "c")
        with open(os.path.join(base, "deep.out"), "wb") as out:
            p = subprocess.Popen([program("zorbel-coproc"), "--state", deep, "--log", os.path.join(base, "deep.log")],
                                 stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            deadline = time.time() + 20
            while not os.path.exists(os.path.join(deep, "board.sock")) and p.poll() is None and time.time() < deadline:
                time.sleep(0.02)
            for level in ("a", "a/b", "a/b/c"):
                mode = stat.S_IMODE(os.stat(os.path.join(base, level)).st_mode)
                check(mode == 0o700, f"{level}: {oct(mode)}")
            for name in ("host-link.sock", "board.sock"):
                mode = stat.S_IMODE(os.stat(os.path.join(deep, name)).st_mode)
                check(mode == 0o600, f"{name}: {oct(mode)}")
        finally:
            p.terminate()
            p.wait(timeout=10)
        wide = os.path.join(base, "wide")
        os.mkdir(wide)
        os.chmod(wide, 0o755)
        with Coproc(state=wide) as c:
            mode = stat.S_IMODE(os.stat(wide).st_mode)
            check(mode == 0o700, f"the wider state folder: {oct(mode)}")
            out = c.output()
            check(f"the state folder {wide} had mode 0755; it is 0700 now" in out, out)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def bad_options_exit_2_naming_the_option():
    state = tempfile.mkdtemp(prefix="zorbel-e2e-options-")
    try:
        cases = [
            (["--state"], "option --state needs a value"),
            (["--state", state, "--host-link", "serial:/dev/x"], "--host-link: unknown endpoint 'serial:/dev/x'"),
            (["--state", state, "--host-link", "tcp:99999"], "--host-link: bad TCP port: 99999"),
            (["--state", state, "--host-link", "tcp:300.1.1.1:80"], "--host-link: bad IPv4 address: 300.1.1.1"),
            (["--state", state, "--board", "tcp:127.0.0.1:4000"], "--board: the board-control endpoint is unix:PATH"),
            (["--state", state, "--clock", "fast"], "--clock takes real or virtual, not 'fast'"),
            (["--state", state, "--bogus"], "unknown option --bogus"),
            (["--state", state, "--version=1"], "option --version takes no value"),
            (["--state", state, "--lan", "tap:"], "--lan: a TAP device name has 1 to 15 characters, not ''"),
            (["--state", state, "--lan", "tap:" + "x" * 16], "--lan: a TAP device name has 1 to 15 characters"),
            (["--state", state, "--lan", "unix:"], "--lan: unix: needs a path"),
        ]
        for args, message in cases:
            r = run_coproc(*args)
            check(r.returncode == 2, f"{args}: exit {r.returncode}\n{text(r.stderr)}")
            check(message in text(r.stderr), f"{args}: {text(r.stderr)}")
        check(os.listdir(state) == [], f"bad options touched the state folder: {os.listdir(state)}")

        link = "unix:" + os.path.join(state, "none.sock")
        host_cases = [
            (["--connect"], "--connect needs a value"),
            (["--connect", "serial:/dev/x", "status"], "--connect: unknown endpoint 'serial:/dev/x'"),
            (["--connect", link, "status", "--interval"], "--interval needs a value"),
            (["--connect", link, "status", "--interval", "5x"], "--interval takes a whole number from 1"),
            (["--connect", link, "monitor", "--count", "-3"], "--count takes a whole number from 1"),
            (["--connect", link, "input", "--count"], "--count needs a value"),
            (["--connect", link, "exec"], "exec needs a command"),
            (["--connect", link, "light", "preset"], "light preset needs a name: off, static, fade, rainbow, blink"),
            (["--connect", link, "light", "preset", "static", "--color"], "--color needs a value"),
            (["panel", "--listen"], "--listen needs a value"),
            (["--connect", link, "net", "--tap"], "--tap needs a value"),
        ]
        for args, message in host_cases:
            r = run_host(*args)
            check(r.returncode == 2, f"zorbel-host {args}: exit {r.returncode}\n{text(r.stderr)}")
            check(message in text(r.stderr), f"zorbel-host {args}: {text(r.stderr)}")
    finally:
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    second_instance_leaves_the_first_alone()
    a_killed_instance_leaves_sockets_the_next_one_replaces()
    a_failed_start_leaves_nothing_behind()
    the_state_folder_is_made_and_kept_private()
    bad_options_exit_2_naming_the_option()
    print("ok")
