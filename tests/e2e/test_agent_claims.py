"""Commands side by side through one zorbel-host agent on one request channel: each gets its own
answers (two sessions of the shell, two Wi-Fi joins, two signatures of the device's TLS key), a
command that waits for a channel another holds is told who holds it and gives up in its time, two
watchers still follow the same channel meanwhile, and a command killed while it holds a channel
leaves it to the next one."""
import os
import re
import signal
import subprocess
import tempfile
import time

from harness import Coproc, check, program


def text(data):
    return data.decode("utf-8", "replace")


def start_agent(coproc):
    err = open(os.path.join(coproc.state, "agent.err"), "wb")
    agent = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + coproc.link, "agent"],
                             stdout=subprocess.DEVNULL, stderr=err)
    err.close()
    deadline = time.time() + 20
    while "holding the link" not in agent_said(coproc):
        check(agent.poll() is None, f"the agent ended: {agent.returncode}\n{agent_said(coproc)}")
        check(time.time() < deadline, "the agent did not start")
        time.sleep(0.05)
    return agent


def agent_said(coproc):
    with open(os.path.join(coproc.state, "agent.err"), "rb") as f:
        return text(f.read())


def stop_agent(agent):
    agent.send_signal(signal.SIGINT)
    try:
        agent.wait(timeout=10)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()
    check(agent.returncode == 0, f"agent: exit {agent.returncode}")


def side_by_side(coproc, commands, timeout=90):
    """Starts the commands at once; returns (exit status, stdout, stderr) of each, in order."""
    started = [coproc.host_popen(*args) for args in commands]
    results = []
    for p in started:
        out, err = p.communicate(timeout=timeout)
        results.append((p.returncode, text(out), text(err)))
    return results


def run_rounds(coproc, name, rounds, make_pair):
    """Pairs of commands side by side: make_pair(i) gives two (args, judge) entries; judge(result)
    returns None when the command's result is its own, else what is wrong."""
    wrong = []
    for i in range(rounds):
        pair = make_pair(i)
        results = side_by_side(coproc, [args for args, _ in pair])
        for (args, judge), result in zip(pair, results):
            problem = judge(result)
            if problem:
                wrong.append(f"round {i}: {' '.join(args)}: {problem}\n  stdout: {result[1]!r}\n  stderr: {result[2]!r}")
    check(not wrong, f"{name}: {len(wrong)} of {2 * rounds} commands did not get their own answer:\n" + "\n".join(wrong))


def shell_sessions(coproc):
    """Two `exec` at once: the device runs one shell session, so each must have its own in turn."""
    def make_pair(i):
        tokens = [f"first-{i}-{os.urandom(4).hex()}", f"second-{i}-{os.urandom(4).hex()}"]

        def judge_for(token):
            def judge(result):
                status, out, err = result
                if status != 0:
                    return f"exit {status}"
                if out.strip() != token:
                    return f"printed {out.strip()!r}, not {token!r}"
                return None
            return judge
        return [(["exec", f"echo {t}"], judge_for(t)) for t in tokens]
    run_rounds(coproc, "exec side by side", 12, make_pair)


def wifi_joins(coproc):
    """Two joins at once, one with the right passphrase and one with a wrong one: each must report
    its own outcome (the answers carry no request id, only their type)."""
    def right(result):
        status, out, err = result
        if status != 0 or "connected to ZorbelHome" not in out:
            return f"the right passphrase: exit {status}"
        return None

    def wrong(result):
        status, out, err = result
        if status != 1 or "authentication failed" not in err:
            return f"a wrong passphrase: exit {status}"
        return None

    join = ["wifi", "connect", "ZorbelHome", "--security", "wpa2", "--passphrase"]

    def make_pair(i):
        pair = [(join + ["desk-light-home"], right), (join + ["not-the-passphrase"], wrong)]
        return pair if i % 2 == 0 else pair[::-1]
    run_rounds(coproc, "wifi connect side by side", 6, make_pair)


def tls_signatures(coproc):
    """Two signatures at once over different messages: each must verify over its own message."""
    work = tempfile.mkdtemp(prefix="zorbel-e2e-claims-", dir=coproc.state)
    ca = os.path.join(work, "ca")
    r = coproc.host("provision", "--ca", ca, timeout=150)
    check(r.returncode == 0, f"provision: exit {r.returncode}\n{text(r.stdout)}\n{text(r.stderr)}")
    r = coproc.host("tls", "cert", "device")
    check(r.returncode == 0, f"tls cert: {text(r.stderr)}")
    pem = os.path.join(work, "device.pem")
    with open(pem, "wb") as f:
        f.write(r.stdout)
    key = os.path.join(work, "device.pub")
    r = subprocess.run(["openssl", "x509", "-in", pem, "-pubkey", "-noout"], capture_output=True, timeout=30)
    check(r.returncode == 0, text(r.stderr))
    with open(key, "wb") as f:
        f.write(r.stdout)

    wrong = []
    for i in range(10):
        messages = []
        for n in range(2):
            messages.append(os.path.join(work, f"message-{i}-{n}.bin"))
            with open(messages[-1], "wb") as f:
                f.write(os.urandom(100 + 50 * n))
        # The signatures are binary: read as they are, not as run_rounds' text.
        started = [coproc.host_popen("tls", "sign", message) for message in messages]
        for message, p in zip(messages, started):
            out, err = p.communicate(timeout=90)
            if p.returncode != 0:
                wrong.append(f"round {i}: {message}: exit {p.returncode}: {text(err)}")
                continue
            signature = message + ".sig"
            with open(signature, "wb") as f:
                f.write(out)
            v = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key, "-signature", signature, message],
                               capture_output=True, timeout=30)
            if v.returncode != 0 or b"Verified OK" not in v.stdout:
                wrong.append(f"round {i}: the signature printed for {os.path.basename(message)} is not over it")
    check(not wrong, f"tls sign side by side: {len(wrong)} of 20 signatures wrong:\n" + "\n".join(wrong))


class Shell:
    """`zorbel-host shell` with a pipe for its keyboard: a command that holds the Cli channel."""

    def __init__(self, coproc):
        self.process = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + coproc.link, "shell"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.output = b""

    def wait_for(self, what, timeout=15):
        deadline = time.time() + timeout
        while what.encode() not in self.output:
            chunk = self.process.stdout.read()
            if chunk:
                self.output += chunk
                continue
            check(self.process.poll() is None, f"the shell ended: {self.process.returncode}\n{self.output!r}")
            check(time.time() < deadline, f"the shell did not show {what!r}: {self.output!r}")
            time.sleep(0.02)

    def type(self, keys):
        self.process.stdin.write(keys.encode())
        self.process.stdin.flush()


def wait_for_stderr(process, what, timeout=10):
    os.set_blocking(process.stderr.fileno(), False)
    said = b""
    deadline = time.time() + timeout
    while what.encode() not in said:
        chunk = process.stderr.read()
        if chunk:
            said += chunk
            continue
        check(process.poll() is None, f"ended before it said {what!r}: {said!r}")
        check(time.time() < deadline, f"did not say {what!r}: {said!r}")
        time.sleep(0.02)
    return said


def waits_and_gives_up(coproc):
    """A shell holds the Cli channel for its life: an `exec` meanwhile is told who holds it and
    gives up after its time; other channels, and two watchers of one, are served meanwhile; an
    `exec` that waits goes once the shell has ended."""
    shell = Shell(coproc)
    shell.wait_for("917>: ")
    holder = f"the Cli channel is in use by another command (zorbel-host shell, pid {shell.process.pid}, "

    began = time.time()
    r = coproc.host("exec", "echo blocked", timeout=60)
    took = time.time() - began
    said = text(r.stderr)
    check(r.returncode == 1, f"exec while the shell holds the channel: exit {r.returncode}\n{said}")
    check(holder in said and "waiting for it" in said and "gave up waiting: " + holder in said and
          "another command kept the device's shell" in said, said)
    check(4 <= took < 30, f"it gave up after {took:.1f} s (its time is 5 s)")
    check("blocked" not in text(r.stdout), text(r.stdout))

    # Meanwhile the Wi-Fi channel serves a request and two watchers at once.
    r = coproc.host("wifi", "init", timeout=30)
    check(r.returncode == 0 and "waiting" not in text(r.stderr), f"wifi init: {r.returncode} {text(r.stderr)}")
    for status, out, err in side_by_side(coproc, [["wifi", "status", "--count", "1"]] * 2, timeout=30):
        check(status == 0 and (out.startswith("connected") or out.strip() == "disconnected"),
              f"a watcher: exit {status} {out!r} {err!r}")

    waiting = coproc.host_popen("exec", "echo after")
    wait_for_stderr(waiting, "waiting for it")
    shell.process.stdin.close()  # the end of its keyboard ends the shell's session
    out, err = waiting.communicate(timeout=30)
    check(waiting.returncode == 0 and text(out).strip() == "after",
          f"exec after the shell: exit {waiting.returncode} {text(out)!r} {text(err)!r}")
    shell.process.wait(timeout=10)
    check(b"after" not in shell.output + shell.process.stdout.read(), "the shell saw the next session's output")


def killed_holder(coproc):
    """A shell killed while it holds the Cli channel (its session still open on the device): the
    `exec` that waits gets the channel and a fresh session of its own."""
    shell = Shell(coproc)
    shell.wait_for("917>: ")
    shell.type("echo held-by-the-shell\r")
    shell.wait_for("held-by-the-shell\r\n")
    waiting = coproc.host_popen("exec", "echo after-the-kill")
    wait_for_stderr(waiting, "waiting for it")
    shell.process.send_signal(signal.SIGKILL)
    shell.process.wait(timeout=10)
    out, err = waiting.communicate(timeout=30)
    check(waiting.returncode == 0 and text(out).strip() == "after-the-kill",
          f"exec after the kill: exit {waiting.returncode} {text(out)!r} {text(err)!r}")
    # And the next one does not wait at all.
    r = coproc.host("exec", "echo and-the-next", timeout=30)
    check(r.returncode == 0 and text(r.stdout).strip() == "and-the-next" and "waiting" not in text(r.stderr),
          f"exec after that: {r.returncode} {text(r.stdout)!r} {text(r.stderr)!r}")


def main():
    with Coproc() as coproc:
        agent = start_agent(coproc)
        try:
            shell_sessions(coproc)
            wifi_joins(coproc)
            waits_and_gives_up(coproc)
            killed_holder(coproc)
            tls_signatures(coproc)
            check(agent.poll() is None, f"the agent ended: {agent.returncode}\n{agent_said(coproc)}")
        finally:
            stop_agent(agent)
    print("ok")


if __name__ == "__main__":
    main()
