"""zorbel-host wifi and agent against the real zorbel-coproc: the default networks, joining one
through an agent so that later commands meet the same boot, the link reports, netstat, the
board-control access-point requests, and the agent's end."""
import json
import os
import signal
import socket
import subprocess
import time

from harness import Coproc, check


def text(data):
    return data.decode("utf-8", "replace")


def run_ok(coproc, *args, timeout=60):
    r = coproc.host(*args, timeout=timeout)
    check(r.returncode == 0, f"{' '.join(args)}: exit {r.returncode}\n{text(r.stdout)}\n{text(r.stderr)}")
    return r


def direct_commands():
    with Coproc() as coproc:
        r = run_ok(coproc, "wifi", "init")
        with open(os.path.join(coproc.state, "nwp-mac")) as f:
            mac = f.read().strip()
        check(text(r.stdout).strip() == mac, f"init printed {text(r.stdout)!r}, the state folder has {mac}")
        first = int(mac.split(":")[0], 16)
        check(first & 2 and not first & 1, f"{mac} is not a locally administered unicast address")
        r = coproc.host("wifi", "connect", "ZorbelHome", "--passphrase", "not-the-passphrase", timeout=60)
        check(r.returncode == 1, f"wrong passphrase: exit {r.returncode}\n{text(r.stderr)}")
        check("authentication failed" in text(r.stderr), text(r.stderr))
        r = coproc.host("wifi", "connect", "NoSuchNetwork", "--security", "wpa2", "--passphrase", "whatever-it-is")
        check(r.returncode == 1 and "access point not found" in text(r.stderr), text(r.stderr))
        r = coproc.host("wifi", "connect", "ZorbelHome")
        check(r.returncode == 2 and "--passphrase" in text(r.stderr), text(r.stderr))


def through_the_agent():
    with Coproc() as coproc:
        agent = coproc.host_popen("agent")
        try:
            deadline = time.time() + 10
            while not os.path.exists(os.path.join(coproc.state, "agent.sock")):
                if agent.poll() is not None:
                    raise AssertionError("the agent ended: " + text(agent.stderr.read()))
                check(time.time() < deadline, "the agent did not open its socket")
                time.sleep(0.05)
            r = run_ok(coproc, "-v", "wifi", "scan")
            out = text(r.stdout)
            check("through the agent at" in text(r.stderr), text(r.stderr))
            for ssid in ("ZorbelGuest", "ZorbelHome", "ZorbelLab", "Neighbour"):
                check(ssid in out, out)
            check("wpa2" in out and "open" in out and "dBm" in out, out)

            passphrase = os.path.join(coproc.state, "passphrase")
            with open(passphrase, "w") as f:
                f.write("desk-light-home\n")
            r = run_ok(coproc, "wifi", "connect", "ZorbelHome", "--passphrase-file", passphrase)
            check("connected to ZorbelHome (wpa2)" in text(r.stdout), text(r.stdout))
            r = run_ok(coproc, "wifi", "status", "--count", "1", timeout=30)
            line = text(r.stdout).strip()
            check(line.startswith("connected bssid ") and "rssi -41 dBm channel 6" in line, line)
            r = run_ok(coproc, "exec", "netstat")
            check("Proto  Recv-Q Send-Q Local Address" in text(r.stdout), text(r.stdout))
            r = run_ok(coproc, "monitor", "--count", "1", timeout=30)
            check("dev>" in text(r.stdout) or "host>" in text(r.stdout), text(r.stdout))

            # A peer on the LAN's datagram socket hears the station: rejoining, lwIP probes its
            # link-local address and joins its multicast groups.
            peer_path = os.path.join(coproc.state, "peer.sock")
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            peer.bind(peer_path)
            peer.settimeout(10)
            peer.sendto(b"", os.path.join(coproc.state, "lan.sock"))
            run_ok(coproc, "wifi", "disconnect")
            run_ok(coproc, "wifi", "connect", "ZorbelHome", "--passphrase-file", passphrase)
            with open(os.path.join(coproc.state, "nwp-mac")) as f:
                mac = bytes.fromhex(f.read().strip().replace(":", ""))
            frame = peer.recv(2048)
            check(frame[6:12] == mac and frame[12:14] == b"\x86\xdd", frame.hex())
            peer.close()

            # The access point goes off: the link reports follow the loss and the rejoin.
            status = coproc.host_popen("wifi", "status", "--count", "3")
            time.sleep(0.5)
            reply = coproc.board_request({"cmd": "ap.set", "ssid": "ZorbelHome", "on": False})
            check(reply.get("ok"), reply)
            # About 4 s of missed beacons; the station then rejoins in vain until the network is back.
            deadline = time.time() + 60
            while coproc.board_request({"cmd": "station"})["station"]["state"] == "associated":
                check(time.time() < deadline, "the station did not notice that its network went away")
                time.sleep(0.2)
            time.sleep(1)
            reply = coproc.board_request({"cmd": "ap.set", "ssid": "ZorbelHome", "on": True})
            check(reply.get("ok"), reply)
            out, err = status.communicate(timeout=30)
            lines = text(out).splitlines()
            check(len(lines) == 3 and lines[0].startswith("connected") and lines[1] == "reconnecting"
                  and lines[2].startswith("connected"), text(out) + text(err))
            station = coproc.board_request({"cmd": "station"})
            check(station["station"]["state"] == "associated" and station["station"]["ssid"] == "ZorbelHome", station)
            aps = coproc.board_request({"cmd": "ap.list"})["access_points"]
            check(len(aps) == 4 and all(ap["on"] for ap in aps), aps)

            agent.send_signal(signal.SIGINT)
            agent.wait(timeout=10)
            check(agent.returncode == 0, f"agent: exit {agent.returncode}\n{text(agent.stderr.read())}")
            check(not os.path.exists(os.path.join(coproc.state, "agent.sock")), "the agent left its socket")
        finally:
            if agent.poll() is None:
                agent.kill()
                agent.wait()


def agent_clients_learn_of_the_end():
    with Coproc() as coproc:
        agent = coproc.host_popen("agent")
        try:
            deadline = time.time() + 10
            while not os.path.exists(os.path.join(coproc.state, "agent.sock")):
                check(time.time() < deadline, "the agent did not open its socket")
                time.sleep(0.05)
            follower = coproc.host_popen("wifi", "status")
            time.sleep(1)
            coproc.process.send_signal(signal.SIGKILL)
            coproc.process.wait()
            out, err = follower.communicate(timeout=30)
            check(follower.returncode == 1 and "the link died" in text(err), f"exit {follower.returncode}\n{text(err)}")
            agent.wait(timeout=30)
            check(agent.returncode == 1, f"agent: exit {agent.returncode}")
        finally:
            for p in (agent,):
                if p.poll() is None:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    direct_commands()
    through_the_agent()
    agent_clients_learn_of_the_end()
    print("ok")
