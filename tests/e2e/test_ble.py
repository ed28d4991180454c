"""End-to-end: zorbel-host ble serve defines the six GATT services and serves them; virtual
centrals driven with zorbel-host central discover, pair and bond, read, write and subscribe; after
a power cycle only the bonded central, with a new private address, gets in, until
zorbel-host ble forget deletes the bond."""
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time

from harness import Coproc, check, program

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "ble-gatt.json")
DEVICE = "D4:17:9E:00:00:01"


class Serve:
    """zorbel-host ble serve with its standard input open for commands."""

    def __init__(self, coproc, *options):
        command = [program("zorbel-host"), "--direct", "--connect", "unix:" + coproc.link, "ble", "serve", EXAMPLE]
        command += list(options)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.lines = []
        self.arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.arrived:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.arrived.notify_all()

    def type(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def wait_line(self, text, timeout=20.0, start=0):
        deadline = time.time() + timeout
        with self.arrived:
            while True:
                for index in range(start, len(self.lines)):
                    if text in self.lines[index]:
                        return index
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError(f"'{text}' not printed by ble serve:\n" + "\n".join(self.lines))
                self.arrived.wait(left)

    def quit(self):
        self.type("quit")
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode


class Events:
    """Every BLE event of the board-control endpoint, in order."""

    def __init__(self, coproc):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(coproc.board)
        self.socket.sendall(b'{"cmd":"subscribe","events":["ble"]}\n')
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self.socket.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                message = json.loads(line)
                if message.get("event") == "ble":
                    self.queue.put(message)

    def wait(self, central, kind, timeout=20.0, where=lambda e: True):
        deadline = time.time() + timeout
        seen = []
        while time.time() < deadline:
            try:
                event = self.queue.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            seen.append(event)
            if event.get("central") == central and event.get("type") == kind and where(event):
                return event
        raise AssertionError(f"no {kind} event of {central}; seen: {seen}")

    def close(self):
        self.socket.close()


def central(coproc, name, request, *fields, timeout=30):
    """zorbel-host central NAME REQUEST FIELD=VALUE...: the reply, then the event that ends it."""
    command = [program("zorbel-host"), "central", "--board", "unix:" + coproc.board, "--central", name,
               "--timeout", "20000", request] + list(fields)
    done = subprocess.run(command, capture_output=True, timeout=timeout)
    lines = [json.loads(l) for l in done.stdout.decode().splitlines() if l.strip()]
    return done.returncode, lines, done.stderr.decode()


def ok(coproc, name, request, *fields):
    status, lines, error = central(coproc, name, request, *fields)
    check(status == 0, f"central {request} {fields}: exit {status}, {lines}, {error}")
    return lines[-1]


def handles(discovered):
    out = {}
    for service in discovered["services"]:
        for c in service["characteristics"]:
            cccd = c["descriptors"][0]["handle"] if c["descriptors"] else None
            out[c["uuid"]] = (c["handle"], cccd)
    return out


def main():
    with Coproc() as coproc:
        serve = Serve(coproc)
        serve.wait_line("ble: services defined; advertising (open to every central)")
        events = Events(coproc)

        # An open device: its name in the scan response, connectable from a public address.
        status, lines, error = central(coproc, "phone", "scan", "active=true", "duration_ms=1500")
        check(status == 0, f"scan: {status} {lines} {error}")
        named = [e for e in lines if e.get("type") == "advertisement" and e.get("name") == "Zorbel desk light"]
        check(named and named[0]["address"] == DEVICE and not named[0].get("private"), f"advertisements: {lines}")
        check(lines[-1]["type"] == "scan_stopped", f"the scan did not end: {lines}")

        first = ok(coproc, "phone", "connect", "address=" + DEVICE, "own_address=rpa", "mtu=247")
        check(first["type"] == "connected", f"connect: {first}")
        paired = ok(coproc, "phone", "pair")
        check(paired["type"] == "paired" and paired["bonded"] and paired["irk"], f"pair: {paired}")
        serve.wait_line("status: connected " + first["own_address"])

        discovered = ok(coproc, "phone", "discover")
        uuids = [s["uuid"] for s in discovered["services"]]
        check(uuids == ["1800", "1801", "180A", "180F", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E",
                        "0000FFE0-0000-1000-8000-00805F9B34FB"], f"services: {uuids}")
        h = handles(discovered)
        name = ok(coproc, "phone", "read", f"handle={h['2A00'][0]}")
        check(name["ok"] and name["text"] == "Zorbel desk light", f"read: {name}")
        battery = ok(coproc, "phone", "read", f"handle={h['2A19'][0]}")
        check(battery["value"] == "57", f"battery level read: {battery}")

        # Subscriptions, then a write that the host prints and echoes as an indication.
        uart_rx = h["6E400002-B5A3-F393-E0A9-E50E24DCCA9E"][0]
        uart_tx = h["6E400003-B5A3-F393-E0A9-E50E24DCCA9E"][0]
        check(ok(coproc, "phone", "subscribe", f"handle={uart_tx}", "mode=indicate")["ok"], "subscribe Uart Tx")
        check(ok(coproc, "phone", "subscribe", f"handle={h['2A19'][0]}")["ok"], "subscribe Battery Level")
        mark = len(serve.lines)
        written = ok(coproc, "phone", "write", f"handle={uart_rx}", "text=lights on")
        check(written["ok"], f"write: {written}")
        serve.wait_line('write Uart Rx: 6c 69 67 68 74 73 20 6f 6e "lights on"', start=mark)
        indication = events.wait("phone", "indication", where=lambda e: e["handle"] == uart_tx)
        check(indication["text"] == "lights on" and indication["confirmed"], f"indication: {indication}")

        # A value typed on the host's standard input reaches the subscribed central.
        serve.type("notify Battery Level u8:42")
        note = events.wait("phone", "notification", where=lambda e: e["handle"] == h["2A19"][0])
        check(note["value"] == "2a", f"notification: {note}")
        ok(coproc, "phone", "disconnect")
        serve.wait_line("status: connectable", start=mark)
        check(serve.quit() == 0, "ble serve did not end cleanly:\n" + "\n".join(serve.lines))

        # The next host connection power-cycles the co-processor: the bond is kept.
        serve = Serve(coproc)
        serve.wait_line("ble: services defined; connectable (to the bonded central only)")
        status, lines, error = central(coproc, "phone", "scan", "duration_ms=1500")
        adverts = [e for e in lines if e.get("type") == "advertisement"]
        check(adverts and all(e.get("private") and "name" not in e for e in adverts),
              f"a bonded device advertises anonymously from a private address: {lines}")
        check(adverts[0].get("identity") == DEVICE, f"the bonded central resolves the device: {adverts[0]}")

        status, lines, error = central(coproc, "stranger", "connect", "address=" + adverts[0]["address"],
                                       "address_type=random", "timeout_ms=2000")
        check(status != 0 and lines[-1]["type"] == "connect_failed", f"a second central got in: {lines} {error}")

        again = ok(coproc, "phone", "connect", "address=" + DEVICE, "own_address=rpa")
        check(again["type"] == "connected" and again["own_address"] != first["own_address"],
              f"the bonded central reconnects with a new private address: {again} (first {first})")
        encrypted = events.wait("phone", "encrypted")
        check(encrypted["with_bond"], f"encrypted: {encrypted}")
        # The network processor resolves the private address: the host sees the central's identity.
        identity = ok(coproc, "phone", "central")["central"]["public_address"]
        serve.wait_line("status: connected " + identity)
        check(ok(coproc, "phone", "read", f"handle={h['2A00'][0]}")["text"] == "Zorbel desk light", "read after bond")
        ok(coproc, "phone", "disconnect")
        check(serve.quit() == 0, "ble serve did not end cleanly:\n" + "\n".join(serve.lines))

        # zorbel-host ble forget: the device is open to any central again.
        forget = coproc.host("--direct", "ble", "forget")
        check(forget.returncode == 0 and b"the bond is deleted" in forget.stdout, f"forget: {forget}")
        serve = Serve(coproc, "--notify", "Battery Level=u8:33")
        serve.wait_line("ble: services defined; advertising (open to every central)")
        stranger = ok(coproc, "stranger", "connect", "address=" + DEVICE, "timeout_ms=5000")
        check(stranger["type"] == "connected", f"after forget: {stranger}")
        # Once the connection is reported, --notify's value goes to the central.
        check(ok(coproc, "stranger", "pair")["bonded"], "the new central bonds")
        note = events.wait("stranger", "notification", where=lambda e: e["handle"] == h["2A19"][0])
        check(note["value"] == "21", f"--notify: {note}")
        ok(coproc, "stranger", "disconnect")
        check(serve.quit() == 0, "ble serve did not end cleanly:\n" + "\n".join(serve.lines))
        events.close()
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)
