#!/usr/bin/env python3
"""Wi-Fi relay benchmark (a program, not a test): TCP goodput with iperf3 in both directions
between the host's namespace (zorbel-host net) and a peer on the LAN (the LAN's TAP behind the
network processor), and the ping round-trip time, measured against the host link's payload limit
of 1,119,507 bytes a second (11,250,000 baud, 10 bits a byte, 1,019 payload bytes a 1,024-byte
frame). Needs root (network namespaces, TAP devices) and iperf3.

    sudo python3 bench/wifi_relay_bench.py [--seconds N] [--unpaced]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("ZORBEL_BIN", os.path.join(here, "..", "build", "bin"))

from netns import LAN_IP, Relay, not_permitted, run  # noqa: E402

LINK_LIMIT = 1119507  # bytes a second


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
            up = iperf(relay, args.seconds, reverse=False)
            down = iperf(relay, args.seconds, reverse=True)
        finally:
            server.terminate()
            server.wait()
    mode = "unpaced" if args.unpaced else "paced"
    print(f"host link {mode}, {'direct' if args.direct else 'through the agent'}, limit {LINK_LIMIT} B/s")
    print(f"ping host -> LAN peer: min/avg/max/mdev {rtt.group(1)}/{rtt.group(2)}/{rtt.group(3)}/{rtt.group(4)} ms")
    for name, value in (("TCP host -> LAN", up), ("TCP LAN -> host", down)):
        print(f"{name}: {value:,.0f} B/s goodput = {100.0 * value / LINK_LIMIT:.1f} % of the link's payload limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
