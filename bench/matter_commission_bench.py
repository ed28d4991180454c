#!/usr/bin/env python3
"""Matter commissioning benchmark (a program, not a test): matter.js (tests/e2e/matterjs) in the
LAN's namespace commissions the co-processor on-network with the manual pairing code, N rounds.
Each round prints the time from `commission` until matter.js's commissionNode() returns (mDNS
discovery, PASE, attestation against the test PAA, the certificates, CASE and CommissioningComplete
answered; matter.js then has the node connected),
the median round trip of an On/Off Toggle invoke over the CASE session, and the firmware heap's
lowest free figure since boot (`zorbel-host exec free` through the agent) against its 205,172 B;
then the fabric is removed and the next round opens a new commissioning window. Needs root
(network namespaces, TAP devices), Node.js and matter.js (scripts/setup.d/matterjs.sh).

With --matterjs-device it also times matter.js commissioning its own test device (an On/Off
light, tests/e2e/matterjs/device.mjs) between two namespaces joined by a veth pair, the same
rounds, for comparison (that controller runs with `--paa any`: the device makes up its PAA).

    sudo python3 bench/matter_commission_bench.py [--rounds N] [--toggles N] [--matterjs-device]
"""
import argparse
import json
import subprocess
import os
import re
import statistics
import sys
import tempfile
import shutil
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("ZORBEL_BIN", os.path.join(here, "..", "build", "bin"))

from netns import Relay, not_permitted  # noqa: E402
from test_matterjs_netns import Controller, Watch, controller_missing, host_ok, wait_log  # noqa: E402

HEAP = 205172  # bytes: the firmware heap with Matter up


def heap(relay):
    out = host_ok(relay, "exec", "free")
    figures = {k: int(v) for k, v in re.findall(r"^(Free|Minimum) heap size: (\d+)", out, re.M)}
    return figures["Free"], figures["Minimum"]


def matterjs_device(rounds, toggles):
    """matter.js commissions matter.js's own device, `rounds` times, each with a fresh device."""
    tag = f"{os.environ.get('ZORBEL_NETNS_TAG', 'zb')}-mjs{os.getpid()}"
    dev, ctl = tag + "-dev", tag + "-ctl"
    work = tempfile.mkdtemp(prefix="zorbel-matterjs-device-")
    matterjs = os.path.join(here, "..", "tests", "e2e", "matterjs")
    results = []
    try:
        subprocess.run(["ip", "netns", "add", dev], check=True)
        subprocess.run(["ip", "netns", "add", ctl], check=True)
        subprocess.run(["ip", "link", "add", "mjsd0", "netns", dev, "type", "veth", "peer", "name", "mjsc0",
                        "netns", ctl], check=True)
        for ns, link in ((dev, "mjsd0"), (ctl, "mjsc0")):
            subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
            subprocess.run(["ip", "-n", ns, "link", "set", link, "up"], check=True)
        time.sleep(2)  # IPv6 link-local addresses leave their duplicate-address check
        for n in range(rounds):
            device = subprocess.Popen(["ip", "netns", "exec", dev, "node", "device.mjs", "--folder",
                                       os.path.join(work, f"device{n}"), "--interface", "mjsd0"],
                                      cwd=matterjs, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                code = json.loads(device.stdout.readline())["manual_code"]
                controller = Controller(ctl, os.path.join(work, f"controller{n}"), "mjsc0",
                                        os.path.join(work, "controller.log"), "any")
                try:
                    controller._next(time.time() + 60, "start")
                    r = controller.command("commission " + code, timeout=120)
                    trips = [controller.command("toggle")["round_trip_ms"] for _ in range(toggles)]
                finally:
                    controller.close()
            finally:
                # matter.js's node takes its time to shut down on SIGTERM; the next round starts
                # a new one with a new folder, so it is killed.
                device.kill()
                device.wait(10)
            results.append((r["commission_ms"], statistics.median(trips)))
            print(f"matter.js device, round {n + 1}: commissioned {r['commission_ms']} ms, "
                  f"toggle median {statistics.median(trips):.1f} ms", flush=True)
    finally:
        for ns in (dev, ctl):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    c = [r[0] for r in results]
    print(f"matter.js device: commissionNode() returned after median {statistics.median(c)} ms, "
          f"range {min(c)}-{max(c)} ms; toggle median {statistics.median(r[1] for r in results):.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--toggles", type=int, default=50)
    parser.add_argument("--matterjs-device", action="store_true")
    args = parser.parse_args()
    reason = not_permitted() or controller_missing()
    if reason:
        print(f"cannot run: {reason}")
        return 1
    work = tempfile.mkdtemp(prefix="zorbel-matter-bench-")
    controller = watch = None
    rows = []
    try:
        with Relay(agent_args=["--matter-init"], name="mbch") as relay:
            ca = os.path.join(work, "ca")
            host_ok(relay, "provision", "--ca", ca, "--passcode", "20202021", "--discriminator", "3840", timeout=120)
            wait_log(relay, "Listening on UDP port 5540")
            watch = Watch(relay)
            watch.wait("ready")
            controller = Controller(relay.ns_lan, os.path.join(work, "controller"), relay.tap_lan,
                                    os.path.join(work, "controller.log"), os.path.join(ca, "matter-paa-cert.pem"))
            controller._next(time.time() + 60, "start")
            for n in range(args.rounds):
                out = host_ok(relay, "matter", "commission")
                code = re.search(r"\b(\d{4}-\d{3}-\d{4})\b", out).group(1).replace("-", "")
                mark = watch.count()
                r = controller.command("commission " + code, timeout=120)
                mark = watch.wait("commissioning complete", mark)
                trips = [controller.command("toggle")["round_trip_ms"] for _ in range(args.toggles)]
                free, minimum = heap(relay)
                controller.command("remove")
                watch.wait("fabrics 0", mark)
                rows.append((r["commission_ms"], r["subscribed_ms"], statistics.median(trips), min(trips),
                             max(trips), free, minimum))
                print(f"round {n + 1}: commissioned {r['commission_ms']} ms (subscribed {r['subscribed_ms']} ms), "
                      f"toggle median {statistics.median(trips):.1f} ms (min {min(trips)}, max {max(trips)}, "
                      f"{args.toggles}), heap free {free} B, lowest since boot {minimum} B "
                      f"({100 * minimum / HEAP:.1f} % of {HEAP:,} B)", flush=True)
    finally:
        for part in (controller, watch):
            if part is not None:
                part.close()
        shutil.rmtree(work, ignore_errors=True)
    commission = [r[0] for r in rows]
    print(f"commission to commissionNode() returned: median {statistics.median(commission)} ms, "
          f"range {min(commission)}-{max(commission)} ms over {len(rows)} rounds")
    print(f"On/Off Toggle round trip: median of the rounds' medians {statistics.median(r[2] for r in rows):.1f} ms")
    print(f"heap: lowest free since boot {min(r[6] for r in rows)} B of {HEAP:,} B "
          f"({100 * min(r[6] for r in rows) / HEAP:.1f} %)")
    if args.matterjs_device:
        matterjs_device(args.rounds, args.toggles)
    return 0


if __name__ == "__main__":
    sys.exit(main())
