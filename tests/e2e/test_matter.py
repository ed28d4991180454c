"""zorbel-host matter and agent --matter-init against the real zorbel-coproc: bring-up directly
and through the agent, the switch set and followed (watch, the status light), the start-up mode
across power cycles, factory reset, pairing codes refused on a device without its Matter items,
and bad command lines."""
import os
import signal
import threading
import time

from harness import Coproc, check


def text(data):
    return data.decode("utf-8", "replace")


def run_ok(coproc, *args, timeout=40):
    r = coproc.host(*args, timeout=timeout)
    check(r.returncode == 0, f"zorbel-host {' '.join(args)}: exit {r.returncode}\n{text(r.stdout)}{text(r.stderr)}"
          f"\n--- log:\n{coproc.log()[-3000:]}")
    return text(r.stdout)


def start_agent(coproc, *args):
    agent = coproc.host_popen("agent", "--matter-init", *args)
    deadline = time.time() + 15
    err = b""
    os.set_blocking(agent.stderr.fileno(), False)
    while b"sent the Matter side its Initialization" not in err:
        chunk = agent.stderr.read()
        if chunk:
            err += chunk
        if agent.poll() is not None:
            raise AssertionError("the agent ended: " + text(err))
        check(time.time() < deadline, "the agent sent no Initialization: " + text(err))
        time.sleep(0.05)
    return agent


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=10)
        except Exception:
            process.kill()
            process.wait()


def light(coproc):
    return coproc.board_request({"cmd": "light"})["light"]


def wait_light(coproc, on, timeout=5.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        l = light(coproc)
        if l["on"] == on and (not on or l["color"] == "#ffffff"):
            return
        time.sleep(0.05)
    raise AssertionError(f"the light is not {'on' if on else 'off'}: {light(coproc)}")


def bad_command_lines():
    with Coproc() as coproc:
        for args, message in ((["matter"], "init, state"), (["matter", "set"], "set on or set off"),
                              (["matter", "startup", "sometimes"], "startup off, on, toggle or last"),
                              (["matter", "init", "--hw-version", "300", "--hw-version-text", "x"], "0 to 255"),
                              (["matter", "init", "--hw-version", "2"], "go together"),
                              (["matter", "init", "--cd", "/nonexistent/cd.der"], "cannot read"),
                              (["agent", "--cd", "x.der"], "go with --matter-init")):
            r = coproc.host(*args)
            check(r.returncode == 2 and message in text(r.stderr), f"{args}: exit {r.returncode}\n{text(r.stderr)}")


def direct_commands():
    with Coproc() as coproc:
        out = run_ok(coproc, "matter", "init", "--hw-version", "3", "--hw-version-text", "rev-C")
        check(out.strip() == "ready: switch off, fabrics 0", out)
        coproc.wait_for_log("Initialization frame")
        # Each direct command is a boot of its own and sends Initialization first.
        check(run_ok(coproc, "matter", "set", "on").strip() == "on", "set on")
        check(run_ok(coproc, "matter", "state").strip() == "off", "a new boot with the default start-up mode")
        r = coproc.host("matter", "commission")
        check(r.returncode == 1 and "could not make its pairing codes" in text(r.stderr), text(r.stderr))


def through_the_agent():
    with Coproc() as coproc:
        agent = start_agent(coproc)
        watch = None
        try:
            r = coproc.host("matter", "init")
            check(r.returncode == 0 and "up already" in text(r.stdout), text(r.stdout) + text(r.stderr))
            wait_light(coproc, False)
            watch = coproc.host_popen("matter", "watch")
            lines = []
            reader = threading.Thread(target=lambda: lines.extend(text(l).rstrip("\n") for l in watch.stdout))
            reader.start()
            # The watch has met the agent once it has shown the state as it is.
            deadline = time.time() + 10
            while "ready" not in lines:
                check(watch.poll() is None and time.time() < deadline, f"watch showed no state: {lines}")
                time.sleep(0.05)
            check(run_ok(coproc, "matter", "set", "on").strip() == "on", "set on")
            wait_light(coproc, True)
            check(run_ok(coproc, "matter", "state").strip() == "on", "state after set on")
            # Already on: nothing changes, and the command still answers.
            check(run_ok(coproc, "matter", "set", "on").strip() == "on", "set on again")
            check(run_ok(coproc, "matter", "startup", "toggle").strip() == "start-up toggle", "startup")
            check(run_ok(coproc, "matter", "reset").strip() == "factory reset: fabrics 0", "reset")
            coproc.wait_for_log("Performing factory reset")
            time.sleep(0.5)
            stop(watch)
            reader.join(timeout=10)
            # The state as it was, then the change.
            check(lines[:4] == ["state off", "fabrics 0", "ready", "state on"], lines)
        finally:
            for p in (watch, agent):
                if p is not None:
                    stop(p)


def startup_mode_across_power_cycles():
    with Coproc() as coproc:
        # Before the factory reset above, and now: the start-up mode is kept in storage.
        for mode, before, after in (("toggle", "on", "off"), ("on", "off", "on"), ("last", "on", "on"),
                                    ("off", "on", "off")):
            agent = start_agent(coproc)
            try:
                run_ok(coproc, "matter", "startup", mode)
                run_ok(coproc, "matter", "set", before)
            finally:
                stop(agent)
            # A new host is a power cycle.
            agent = start_agent(coproc)
            try:
                state = run_ok(coproc, "matter", "state").strip()
                check(state == after, f"start-up {mode} after {before}: {state}")
                wait_light(coproc, after == "on")
            finally:
                stop(agent)


if __name__ == "__main__":
    bad_command_lines()
    direct_commands()
    through_the_agent()
    startup_mode_across_power_cycles()
    print("ok")
