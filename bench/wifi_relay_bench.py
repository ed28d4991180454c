#!/usr/bin/env python3
"""Wi-Fi relay benchmark (a program, not a test): TCP goodput with iperf3 in both directions
between the host's namespace (zorbel-host net) and a peer on the LAN (the LAN's TAP behind the
network processor), and the ping round-trip time, measured against the host link's payload limit
of 1,119,507 bytes a second (11,250,000 baud, 10 bits a byte, 1,019 payload bytes a 1,024-byte
frame). Needs root (network namespaces, TAP devices) and iperf3. Each direction also shows where
the line's time went (busy, empty: the sender had nothing on its way, held: the receiver held it
back) and the machine's load: the relay runs in real time, and a busy machine slows it.

    sudo python3 bench/wifi_relay_bench.py [--seconds N] [--unpaced]
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("ZORBEL_BIN", os.path.join(here, "..", "build", "bin"))

from netns import LAN_IP, Relay, not_permitted, run  # noqa: E402

LINK_LIMIT = 1119507  # bytes a second


def line(relay):
    """The board-control endpoint's account of the host link's line time, each way."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.connect(os.path.join(relay.state, "board.sock"))
        c.sendall(b'{"cmd":"line"}\n')
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = c.recv(65536)
            if not chunk:
                break
            reply += chunk
    answer = json.loads(reply)
    if not answer.get("ok"):
        raise RuntimeError("line: " + reply.decode())
    return answer


def line_shares(before, after, way):
    spent = {k: after[way][k] - before[way][k] for k in ("busy_ms", "empty_ms", "held_ms")}
    total = sum(spent.values()) or 1.0
    return "busy {:.1f} %, empty {:.1f} %, held {:.1f} %".format(
        *(100.0 * spent[k] / total for k in ("busy_ms", "empty_ms", "held_ms")))


def iperf(relay, seconds, reverse):
    command = ["ip", "netns", "exec", relay.ns_host, "iperf3", "-c", LAN_IP, "-t", str(seconds), "-J", "-O", "1"]
    if reverse:
        command.append("-R")
    r = subprocess.run(command, capture_output=True, timeout=seconds + 60)
    if r.returncode != 0:
        raise RuntimeError("iperf3: " + r.stdout.decode()[-2000:] + r.stderr.decode())
    result = json.loads(r.stdout.decode())
    return result["end"]["sum_received"]["bits_per_second"] / 8.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--unpaced", action="store_true", help="the host link moves bytes as fast as it can")
    parser.add_argument("--direct", action="store_true", help="zorbel-host net holds the link itself (no agent)")
    args = parser.parse_args()
    reason = not_permitted()
    if reason:
        print(f"cannot run: {reason}")
        return 2
    with Relay(paced=not args.unpaced, agent=not args.direct) as relay:
        server = subprocess.Popen(["ip", "netns", "exec", relay.ns_lan, "iperf3", "-s", "-B", LAN_IP],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            p = run("ip", "netns", "exec", relay.ns_host, "ping", "-c", "20", "-i", "0.2", LAN_IP, timeout=60)
            rtt = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/([\d.]+) ms", p.stdout.decode())
            results = []
            for reverse in (False, True):
                before = line(relay)
                goodput = iperf(relay, args.seconds, reverse)
                after = line(relay)
                # The data's way and the acknowledgements' way.
                data_way, ack_way = ("to_host", "from_host") if reverse else ("from_host", "to_host")
                results.append((goodput, line_shares(before, after, data_way), line_shares(before, after, ack_way),
                                os.getloadavg()[0]))
        finally:
            server.terminate()
            server.wait()
    mode = "unpaced" if args.unpaced else "paced"
    print(f"host link {mode}, {'direct' if args.direct else 'through the agent'}, limit {LINK_LIMIT} B/s")
    print(f"ping host -> LAN peer: min/avg/max/mdev {rtt.group(1)}/{rtt.group(2)}/{rtt.group(3)}/{rtt.group(4)} ms")
    names = ("TCP host -> LAN", "TCP LAN -> host")
    for name, (value, data_line, ack_line, load) in zip(names, results):
        print(f"{name}: {value:,.0f} B/s goodput = {100.0 * value / LINK_LIMIT:.1f} % of the link's payload limit"
              f" (load average {load:.1f} on {os.cpu_count()} cores)")
        print(f"    line, the data's way: {data_line}; the acknowledgements' way: {ack_line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
