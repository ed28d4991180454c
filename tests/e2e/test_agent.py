"""zorbel-host agent against careless clients: many connections over its life, idle ones that
never say hello, more at once than it serves; it keeps serving commands throughout, also several
at once."""
import os
import resource
import signal
import socket
import struct
import subprocess
import time

from harness import Coproc, check, program


def text(data):
    return data.decode("utf-8", "replace")


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def closed_by_peer(s, timeout):
    """What the agent sent before it closed the connection, or None if it kept it open."""
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data
            data += chunk
    except socket.timeout:
        return None
    except ConnectionResetError:
        return data


def exec_through_agent(coproc, command):
    r = coproc.host("-v", "exec", command, timeout=30)
    check(r.returncode == 0 and "through the agent at" in text(r.stderr), f"{r.returncode} {text(r.stderr)}")
    return text(r.stdout)


def serves_careless_clients():
    with Coproc() as coproc:
        path = os.path.join(coproc.state, "agent.sock")
        with open(os.path.join(coproc.state, "agent.err"), "wb") as err:
            agent = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + coproc.link, "agent"],
                                     stdout=subprocess.DEVNULL, stderr=err)
        try:
            deadline = time.time() + 15
            while True:
                try:
                    connect(path).close()
                    break
                except OSError:
                    check(agent.poll() is None, f"the agent ended: {agent.returncode}")
                    check(time.time() < deadline, "the agent did not listen")
                    time.sleep(0.05)

            # More connections over its life than a 32-bit process has room for threads at once.
            for i in range(700):
                try:
                    connect(path).close()
                except OSError as e:
                    agent.wait(timeout=5)
                    check(False, f"connection {i}: {e}; the agent ended with status {agent.returncode}")
            check("still here" in exec_through_agent(coproc, "echo still here"), "a command after 700 connections")

            # Idle connections: beyond the ones it serves, a connection is told why and closed.
            idle = [connect(path) for _ in range(80)]
            time.sleep(0.3)
            extra = connect(path)
            said = closed_by_peer(extra, 2)
            check(said is not None, "a connection beyond the limit is closed at once")
            length, kind = struct.unpack("<IB", said[:5])
            check(kind == 15 and b"at most 64 commands at once" in said, f"beyond the limit: {said!r}")
            # ... and the idle ones, which never said hello, are let go within their time.
            gone = [closed_by_peer(s, 5) is not None for s in idle]
            check(all(gone), f"{gone.count(False)} idle connections were kept")
            for s in idle + [extra]:
                s.close()
            check("again" in exec_through_agent(coproc, "echo again"), "a command after the idle connections")

            # Commands side by side: each gets the others' Wi-Fi answers too, up to its very end,
            # and ends cleanly (a handler that ran after its command had gone was a crash).
            link = "unix:" + coproc.link

            def run(args):
                return subprocess.Popen([program("zorbel-host"), "--connect", link] + args,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

            def finish(args, p):
                _, err = p.communicate(timeout=60)
                check(p.returncode == 0 and b"Sanitizer" not in err, f"{args}: exit {p.returncode}\n{text(err)}")

            # Four at a time: each one's answer reaches the others as well.
            inits = []
            for _ in range(80):
                if len(inits) == 4:
                    finish(["wifi", "init"], inits.pop(0))
                inits.append(run(["wifi", "init"]))
            for p in inits:
                finish(["wifi", "init"], p)
            check(agent.poll() is None, f"the agent ended: {agent.returncode}")
        finally:
            agent.send_signal(signal.SIGINT)
            agent.wait(timeout=10)
        check(agent.returncode == 0, f"agent: exit {agent.returncode}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def waits_at_its_descriptor_limit():
    low = 48

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (low, low))

    with Coproc() as coproc:
        path = os.path.join(coproc.state, "agent.sock")
        err_path = os.path.join(coproc.state, "agent.err")
        with open(err_path, "wb") as err:
            agent = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + coproc.link, "agent"],
                                     stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit)
        try:
            deadline = time.time() + 15
            while not os.path.exists(path):
                check(agent.poll() is None and time.time() < deadline, "the agent did not listen")
                time.sleep(0.05)
            time.sleep(0.2)
            # Clients that said hello and stay, more than the agent has descriptors for.
            hello = struct.pack("<IB", 2, 1) + b"x"
            clients = []
            for _ in range(low + 8):
                s = connect(path)
                s.sendall(hello)
                clients.append(s)
            time.sleep(0.5)
            before = cpu_seconds(agent.pid)
            time.sleep(1.0)
            used = cpu_seconds(agent.pid) - before
            check(used < 0.5, f"the agent used {used:.2f} s of CPU in 1 s at its descriptor limit")
            for s in clients:
                s.close()
            check("again" in exec_through_agent(coproc, "echo again"), "a command once descriptors are free")
            with open(err_path, "rb") as f:
                said = text(f.read())
            check(said.count("out of file descriptors") == 1, said)
        finally:
            agent.send_signal(signal.SIGINT)
            agent.wait(timeout=10)
        check(agent.returncode == 0, f"agent: exit {agent.returncode}")


if __name__ == "__main__":
    serves_careless_clients()
    waits_at_its_descriptor_limit()
    print("ok")
