"""zorbel-host against the real zorbel-coproc: synchronising, status, monitor and the failures a
user meets (no device, a wrong version string, a device that goes away)."""
import os
import signal
import subprocess
import time

from harness import Coproc, check, program


def text(data):
    return data.decode("utf-8", "replace")


def absent_device():
    missing = os.path.join("/tmp", f"zorbel-e2e-missing-{os.getpid()}.sock")
    r = subprocess.run([program("zorbel-host"), "--connect", "unix:" + missing, "status"],
                       capture_output=True, timeout=30)
    check(r.returncode == 3, f"absent device: exit {r.returncode}, stderr {text(r.stderr)}")
    check("no device at unix:" + missing in text(r.stderr), text(r.stderr))


def status_and_monitor():
    with Coproc() as coproc:
        r = coproc.host("status", "--count", "3", "--interval", "300")
        out = text(r.stdout)
        check(r.returncode == 0, f"status: exit {r.returncode}\n{out}\n{text(r.stderr)}")
        check(": up (version " in out, out)
        check("heartbeats:" in out and "Cli" in out, out)

        r = coproc.host("monitor", "--count", "3")
        out = text(r.stdout)
        check(r.returncode == 0, f"monitor: exit {r.returncode}\n{out}\n{text(r.stderr)}")
        lines = [line for line in out.splitlines() if line.strip()]
        check(len(lines) == 3, out)
        check(all("dev>" in line or "host>" in line for line in lines), out)


def wrong_version():
    with Coproc() as coproc:
        r = coproc.host("--link-version", "00000000", "status", timeout=60)
        check(r.returncode == 4, f"wrong version: exit {r.returncode}\n{text(r.stderr)}")
        check("handshake failed" in text(r.stderr) and "00000000" in text(r.stderr), text(r.stderr))
        coproc.wait_for_log("Handshake failure, possible version mismatch")


def device_goes_away():
    with Coproc() as coproc:
        monitor = coproc.host_popen("monitor")
        deadline = time.time() + 20
        first = b""
        while not first and time.time() < deadline:
            first = monitor.stdout.readline()
        check(b"Meta" in first, f"monitor printed {first!r}")
        coproc.process.send_signal(signal.SIGKILL)
        coproc.process.wait()
        try:
            out, err = monitor.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            monitor.kill()
            raise AssertionError("monitor did not notice that the device went away")
        check(monitor.returncode == 1, f"exit {monitor.returncode}\n{text(err)}")
        check("the link died" in text(err), text(err))


if __name__ == "__main__":
    absent_device()
    status_and_monitor()
    wrong_version()
    device_goes_away()
    print("ok")
