"""The board-control endpoint against the real firmware: the light a host sets shows in the duties
it reads, and buttons it presses (cleanly or with contact bounce) reach zorbel-host input."""
import queue
import signal
import threading
import time

from harness import Coproc, check


def lines_of(stream):
    """A queue that receives each line of `stream` as it is written."""
    q = queue.Queue()

    def pump():
        for line in iter(stream.readline, b""):
            q.put(line.decode("utf-8", "replace").rstrip("\n"))
        q.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return q


def wait_line(q, wanted, timeout=10.0, seen=None):
    """Takes lines until one contains `wanted`; returns it (and keeps every line in `seen`)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            line = q.get(timeout=max(0.01, deadline - time.time()))
        except queue.Empty:
            break
        if line is None:
            break
        if seen is not None:
            seen.append(line)
        if wanted in line:
            return line
    raise AssertionError(f"no line with '{wanted}' (seen: {seen})")


def light_shows_in_the_duties():
    with Coproc() as c:
        before = c.board_request({"cmd": "light"})
        check(before["ok"] and not before["light"]["on"], f"the light is off before power-up: {before}")
        # The host connecting powers the co-processor on.
        r = c.host("light", "preset", "static", "--color", "ff0000", timeout=20)
        check(r.returncode == 0, f"light: {r.returncode} {r.stderr.decode()}")
        check(r.stdout.decode().strip() == "light: preset static ff0000", r.stdout.decode())
        light = c.board_request({"cmd": "light"})["light"]
        red, green, blue = (light["channels"][k] for k in ("red", "green", "blue"))
        # Full scale at 180 MHz: 59,999 of 60,000 counts; green and blue at 0.
        check(red["period"] == 60000 and red["duty"] == 59999, f"red: {red}")
        check(green["duty"] == 0 and blue["duty"] == 0, f"green {green}, blue {blue}")
        check(red["output"] and red["running"], f"red output: {red}")
        check(light["color"] == "#ff0000" and light["level"] == 100, f"light: {light}")


def buttons_reach_the_host():
    with Coproc() as c:
        p = c.host_popen("input")
        out, err = lines_of(p.stdout), lines_of(p.stderr)
        try:
            wait_line(err, "waiting for input events")
            seen = []
            # The switch position is reported when the link comes up.
            wait_line(out, "switch zorbel", seen=seen)
            reply = c.board_request({"cmd": "press", "button": "ok", "hold_ms": 100})
            check(reply == {"ok": True}, f"press: {reply}")
            wait_line(out, "button ok press", seen=seen)
            wait_line(out, "button ok release", seen=seen)
            # A contact that chatters for 10 ms is still one press to the firmware.
            c.board_request({"cmd": "press", "button": "back", "bounce_ms": 10, "hold_ms": 200})
            wait_line(out, "button back release", seen=seen)
            check(seen.count("button back press") == 1, f"one press of back: {seen}")
            c.board_request({"cmd": "switch", "position": "apps"})
            wait_line(out, "switch apps", seen=seen)
            c.board_request({"cmd": "turn", "steps": 3, "speed": 100})
            deadline = time.time() + 5
            steps = 0
            while steps < 3 and time.time() < deadline:
                line = wait_line(out, "encoder", timeout=deadline - time.time(), seen=seen)
                steps += int(line.split()[1])
            check(steps == 3, f"three encoder steps: {seen}")
            link = c.board_request({"cmd": "link"})["link"]
            check(link["state"] == "up" and link["host"], f"link: {link}")
            check(link["input_events"] >= 7, f"the tap saw the events: {link}")
        finally:
            p.send_signal(signal.SIGINT)
            p.wait(timeout=10)


if __name__ == "__main__":
    light_shows_in_the_duties()
    buttons_reach_the_host()
