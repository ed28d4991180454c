"""A stock Matter controller against the device, as root in network namespaces: matter.js
(tests/e2e/matterjs, installed by scripts/setup.sh) in the LAN's namespace finds the co-processor
by mDNS on its own lwIP IPv6 interface, commissions it on-network with the manual pairing code
that `zorbel-host matter commission` prints, reads Basic Information, follows On/Off by
subscription and switches it; the host's `matter watch` sees each change, and a change from the
host reaches the controller's subscription. The controller trusts only the test PAA of the
provisioning folder: matter.js checks the attestation chain against it, and the DAC and PAI that
the device hands out are checked again with openssl (X.509, P-256, chained to that PAA). Then the co-processor is power-cycled and the
controller reconnects over CASE to its stored fabric, and at last removes it (fabric count 0)."""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import check
from netns import SKIP, Relay, not_permitted

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROLLER = os.path.join(HERE, "matterjs")


def controller_missing():
    if shutil.which("node") is None:
        return "no node (Node.js); scripts/setup.sh installs it"
    if not os.path.isdir(os.path.join(CONTROLLER, "node_modules", "@project-chip", "matter.js")):
        return "matter.js is not installed in tests/e2e/matterjs; run scripts/setup.sh"
    return None


class Controller:
    """controller.mjs in a namespace: one command a line in, one JSON line out per command, and
    the subscription's reports as events in between."""

    def __init__(self, ns, folder, interface, log, paa):
        self.log_path = log
        self.err = open(log, "ab")
        self.err.write(b"--- controller started\n")
        self.err.flush()
        self.p = subprocess.Popen(["ip", "netns", "exec", ns, "node", os.path.join(CONTROLLER, "controller.mjs"),
                                   "--folder", folder, "--interface", interface, "--paa", paa,
                                   "--verbosity", os.environ.get("ZORBEL_MATTERJS_LOG", "info")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err, cwd=CONTROLLER)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            try:
                self.lines.put(json.loads(line))
            except ValueError:
                pass
        self.lines.put(None)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-6000:]

    def _next(self, deadline, what):
        try:
            item = self.lines.get(timeout=max(0.1, deadline - time.time()))
        except queue.Empty:
            raise AssertionError(f"the controller gave no {what} in time\n--- controller log:\n{self.log()}")
        if item is None:
            raise AssertionError(f"the controller ended (exit {self.p.wait()})\n--- controller log:\n{self.log()}")
        return item

    def command(self, line, timeout=60):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()
        step = line.split()[0]
        deadline = time.time() + timeout
        while True:
            item = self._next(deadline, f"answer to {step}")
            if "event" in item:
                self.events.append(item)
                continue
            if item.get("step") == step:
                check(item["ok"], f"{line}: {item.get('error')}\n--- controller log:\n{self.log()}")
                return item

    def wait_event(self, want, timeout=15):
        deadline = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if all(e.get(k) == v for k, v in want.items()):
                    del self.events[:i + 1]
                    return e
            item = self._next(deadline, f"event {want}")
            if "event" in item:
                self.events.append(item)

    def close(self):
        if self.p.poll() is None:
            try:
                self.p.stdin.write(b"quit\n")
                self.p.stdin.flush()
                self.p.wait(timeout=15)
            except Exception:
                self.p.send_signal(signal.SIGINT)
                try:
                    self.p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.p.kill()
                    self.p.wait()
        self.err.close()


class Watch:
    """zorbel-host matter watch in the host's namespace, its lines collected."""

    def __init__(self, relay):
        self.relay = relay
        self.path = os.path.join(relay.state, "watch.out")
        self.out = open(self.path, "wb")
        self.p = subprocess.Popen(["ip", "netns", "exec", relay.ns_host, relay_program(relay), "--connect",
                                   "unix:" + relay.link, "matter", "watch"], stdout=self.out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self, line, after=0, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = self.text().splitlines()
            if line in lines[after:]:
                return lines.index(line, after) + 1
            time.sleep(0.05)
        raise AssertionError(f"watch did not print {line!r}:\n{self.text()}\n--- coproc log:\n{self.relay.log()[-3000:]}")

    def count(self):
        return len(self.text().splitlines())

    def close(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.out.close()


def relay_program(relay):
    from harness import program
    return program("zorbel-host")


def host_ok(relay, *args, timeout=60):
    r = relay.host(*args, timeout=timeout)
    check(r.returncode == 0, f"zorbel-host {' '.join(args)}: exit {r.returncode}\n{r.stdout.decode()}"
          f"{r.stderr.decode()}\n--- coproc log:\n{relay.log()[-3000:]}")
    return r.stdout.decode()


def wait_log(relay, text, timeout=30, count=1):
    deadline = time.time() + timeout
    while relay.log().count(text) < count:
        check(time.time() < deadline, f"{text!r} not in the log in {timeout} s:\n{relay.log()[-3000:]}")
        time.sleep(0.1)


def openssl(*args):
    r = subprocess.run(["openssl", *args], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def check_chain(work, ca):
    """The DAC and PAI in work/dac.der, work/pai.der: X.509, P-256 keys, DAC signed by the PAI and
    the PAI by the provisioning folder's PAA."""
    pems = {}
    for name in ("dac", "pai"):
        pems[name] = os.path.join(work, name + ".pem")
        rc, out = openssl("x509", "-inform", "DER", "-in", os.path.join(work, name + ".der"), "-out", pems[name])
        check(rc == 0, f"{name} is not an X.509 certificate: {out}")
        rc, out = openssl("x509", "-in", pems[name], "-noout", "-text")
        check(rc == 0 and "prime256v1" in out, f"{name} has no P-256 key: {out}")
    rc, out = openssl("verify", "-CAfile", os.path.join(ca, "matter-paa-cert.pem"), "-untrusted", pems["pai"], pems["dac"])
    check(rc == 0 and ": OK" in out, "DAC does not chain to the test PAA: " + out)


def end_to_end():
    work = tempfile.mkdtemp(prefix="zorbel-e2e-matterjs-")
    controller = watch = None
    try:
        with Relay(agent_args=["--matter-init"], name="emjs") as relay:
            ca = os.path.join(work, "ca")
            paa = os.environ.get("ZORBEL_MATTERJS_PAA", os.path.join(ca, "matter-paa-cert.pem"))
            host_ok(relay, "provision", "--ca", ca, "--passcode", "20202021",
                    "--discriminator", "3840", timeout=120)
            wait_log(relay, "Listening on UDP port 5540")
            watch = Watch(relay)
            watch.wait("ready")
            out = host_ok(relay, "matter", "commission")
            code = re.search(r"\b(\d{4}-\d{3}-\d{4})\b", out)
            check(code is not None, "no manual code in: " + out)

            controller = Controller(relay.ns_lan, os.path.join(work, "controller"), relay.tap_lan,
                                    os.path.join(work, "controller.log"), paa)
            started = controller._next(time.time() + 60, "start")
            check(started.get("step") == "start" and started["ok"], str(started))

            r = controller.command("commission " + code.group(1).replace("-", ""), timeout=120)
            print(f"commissioned in {r['commission_ms']} ms, subscribed after {r['subscribed_ms']} ms")
            print("attestation findings accepted:", [f["type"] for f in r["attestation_findings"]])
            controller.command("chain " + work)
            check_chain(work, ca)
            mark = watch.wait("commissioning complete")
            watch.wait("fabrics 1")

            info = controller.command("read")
            check(info["vendor_id"] == 0xFFF1 and info["product_id"] == 0x8000, str(info))
            check(info["vendor_name"] == "Zorbel Test Vendor" and info["product_name"] == "Zorbel Desk Light", str(info))
            check(info["onoff"] is False, str(info))

            # The controller switches: the host sees each change, the subscription reports it back.
            mark = watch.count()
            r = controller.command("toggle")
            print(f"toggle round trip {r['round_trip_ms']} ms")
            mark = watch.wait("state on", mark)
            controller.wait_event({"event": "onoff", "value": True})
            controller.command("off")
            mark = watch.wait("state off", mark)
            controller.wait_event({"event": "onoff", "value": False})
            controller.command("on")
            mark = watch.wait("state on", mark)
            controller.wait_event({"event": "onoff", "value": True})

            # The host switches: the controller's subscription sees it.
            host_ok(relay, "matter", "set", "off")
            controller.wait_event({"event": "onoff", "value": False})
            check(controller.command("onoff")["value"] is False, "On/Off read after the host's change")

            # A power cycle of the co-processor, and a new run of the controller: it finds the node
            # by its operational service and reconnects over CASE to the fabric both have stored.
            controller.close()
            watch.close()
            # No pause: what the device has stored survives a power cycle at once.
            relay.power_cycle()
            wait_log(relay, "Listening on UDP port 5540", count=2)
            watch = Watch(relay)
            watch.wait("fabrics 1")
            controller = Controller(relay.ns_lan, os.path.join(work, "controller"), relay.tap_lan,
                                    os.path.join(work, "controller.log"), paa)
            started = controller._next(time.time() + 60, "start")
            check(started["ok"] and len(started["stored_nodes"]) == 1, str(started))
            r = controller.command("connect", timeout=90)
            print(f"reconnected after the power cycle in {r['connect_ms']} ms")
            check(relay.log().count("CASE session") >= 2, "no second CASE session:\n" + relay.log()[-3000:])
            check(controller.command("onoff")["value"] is False, "On/Off after the power cycle")
            mark = watch.count()
            controller.command("toggle")
            mark = watch.wait("state on", mark)
            controller.wait_event({"event": "onoff", "value": True})

            controller.command("remove")
            watch.wait("fabrics 0", mark)
            print("matter.js: commissioned, read, switched, followed, removed")
    finally:
        for part in (controller, watch):
            if part is not None:
                part.close()
        if not os.environ.get("ZORBEL_KEEP_STATE"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    reason = not_permitted() or controller_missing()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIP)
    end_to_end()
    print("ok")
