"""End-to-end harness: runs the real zorbel-coproc and zorbel-host against each other."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN = os.environ.get("ZORBEL_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))


def program(name):
    path = os.path.join(BIN, name)
    if not os.path.exists(path):
        raise RuntimeError(f"{path} is missing: build the project first")
    return path


class Coproc:
    """zorbel-coproc in a fresh state folder; its log port goes to a file."""

    def __init__(self, *args, state=None, power_on=None, preexec_fn=None):
        self.state = state or tempfile.mkdtemp(prefix="zorbel-e2e-")
        self.own_state = state is None
        self.link = os.path.join(self.state, "host-link.sock")
        self.board = os.path.join(self.state, "board.sock")
        self.log_path = os.path.join(self.state, "coproc.log")
        self.args = list(args)
        self.power_on = power_on
        self.preexec_fn = preexec_fn
        self.process = None

    def __enter__(self):
        command = [program("zorbel-coproc"), "--state", self.state, "--host-link", "unix:" + self.link,
                   "--board", "unix:" + self.board, "--log", self.log_path] + self.args
        if self.power_on:
            command += ["--power-on", self.power_on]
        self.stdout = open(os.path.join(self.state, "coproc.stdout"), "wb")
        self.process = subprocess.Popen(command, stdout=self.stdout, stderr=subprocess.STDOUT,
                                        preexec_fn=self.preexec_fn)
        # The socket files appear at bind, before the endpoints listen: the line on standard
        # output, printed once both listen, says that they do.
        deadline = time.time() + 20
        while "zorbel-coproc: host link on " not in self.output():
            if self.process.poll() is not None:
                raise RuntimeError("zorbel-coproc ended at start:\n" + self.output())
            if time.time() > deadline:
                raise RuntimeError("zorbel-coproc did not open its endpoints")
            time.sleep(0.02)
        return self

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def output(self):
        self.stdout.flush()
        with open(os.path.join(self.state, "coproc.stdout"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout=10.0, start=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            log = self.log()
            if log.find(text, start) >= 0:
                return log
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"'{text}' did not appear in the log:\n{self.log()}\n--- stdout:\n{self.output()}")

    def host(self, *args, timeout=30, input=None):
        """Runs zorbel-host against this co-processor; returns the CompletedProcess."""
        command = [program("zorbel-host"), "--connect", "unix:" + self.link] + list(args)
        return subprocess.run(command, capture_output=True, timeout=timeout, input=input)

    def host_popen(self, *args):
        command = [program("zorbel-host"), "--connect", "unix:" + self.link] + list(args)
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def board_request(self, request, timeout=5.0):
        """Sends one JSON line to the board-control endpoint and returns the reply line."""
        import json
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(self.board)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        return json.loads(data.decode())

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stdout.close()
        if self.own_state and not os.environ.get("ZORBEL_KEEP_STATE"):
            shutil.rmtree(self.state, ignore_errors=True)
        return False


def check(condition, message):
    if not condition:
        raise AssertionError(message)
