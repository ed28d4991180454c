"""A LAN in network namespaces for the Wi-Fi relay: zorbel-coproc in the LAN's namespace with the
LAN on a TAP device (the Linux kernel there is the LAN's peer, 192.0.2.1), an agent (unless
left out) and zorbel-host net in the host's namespace (the host's stack on a second TAP, 192.0.2.2), joined to
the default WPA2 network. Names carry the process id, so that several runs do not meet; everything
is removed on every way out. ZORBEL_NETNS_TAG (letters, digits and '-', at most 8) goes into every
name, so that the runs of several people on one machine are told apart."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import program

LAN_IP = "192.0.2.1"
HOST_IP = "192.0.2.2"
SKIP = 77
TAG = "".join(c for c in os.environ.get("ZORBEL_NETNS_TAG", "ewifi") if c.isalnum() or c == "-")[:8] or "ewifi"


def not_permitted():
    """Why namespaces and TAP devices cannot be used here, or None."""
    if os.geteuid() != 0:
        return "needs root for network namespaces and TAP devices"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    if shutil.which("ip") is None:
        return "no ip command (iproute2)"
    probe = f"zb-{TAG}-probe-{os.getpid()}"
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True)
    if r.returncode != 0:
        return "network namespaces are not permitted: " + r.stderr.decode().strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def run(*command, check=True, timeout=30):
    r = subprocess.run(list(command), capture_output=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: exit {r.returncode}: {r.stderr.decode()}")
    return r


def link_local(mac):
    """The IPv6 link-local address made from a MAC address (modified EUI-64)."""
    b = [int(x, 16) for x in mac.split(":")]
    b[0] ^= 2
    words = [(b[0] << 8) | b[1], (b[2] << 8) | 0xFF, 0xFE00 | b[3], (b[4] << 8) | b[5]]
    return "fe80::" + ":".join(f"{w:x}" for w in words)


class Relay:
    def __init__(self, paced=True, agent=True):
        self.agent = agent
        tag = f"{os.getpid() % 100000}"
        self.ns_lan = f"zb-{TAG}{tag}-lan"
        self.ns_host = f"zb-{TAG}{tag}-host"
        # Interface names have at most 15 characters.
        self.tap_lan = f"zl{TAG}{tag}"
        self.tap_host = f"zh{TAG}{tag}"
        self.state = tempfile.mkdtemp(prefix="zorbel-relay-")
        self.link = os.path.join(self.state, "host-link.sock")
        self.paced = paced
        self.processes = []
        self.namespaces = []

    def log(self):
        try:
            with open(os.path.join(self.state, "coproc.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def host(self, *args, timeout=60):
        return run("ip", "netns", "exec", self.ns_host, program("zorbel-host"), "--connect", "unix:" + self.link,
                   *args, check=False, timeout=timeout)

    def _start(self, ns, *command, name):
        out = open(os.path.join(self.state, name + ".out"), "wb")
        p = subprocess.Popen(["ip", "netns", "exec", ns] + list(command), stdout=out, stderr=subprocess.STDOUT)
        self.processes.append((p, out))
        return p

    def output(self, name):
        with open(os.path.join(self.state, name + ".out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _wait(self, condition, what, timeout=15):
        deadline = time.time() + timeout
        while not condition():
            if time.time() > deadline:
                raise RuntimeError(f"{what} did not happen in {timeout} s\n--- coproc log:\n{self.log()[-4000:]}")
            time.sleep(0.05)

    def __enter__(self):
        try:
            for ns in (self.ns_lan, self.ns_host):
                run("ip", "netns", "add", ns)
                self.namespaces.append(ns)
                run("ip", "-n", ns, "link", "set", "lo", "up")
            # The host's stack is IPv4 only: IPv6 on the device's MAC address is the co-processor's.
            run("ip", "netns", "exec", self.ns_host, "sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1")
            coproc = [program("zorbel-coproc"), "--state", self.state, "--host-link", "unix:" + self.link,
                      "--board", "unix:" + os.path.join(self.state, "board.sock"),
                      "--log", os.path.join(self.state, "coproc.log"), "--lan", "tap:" + self.tap_lan]
            if not self.paced:
                coproc += ["--link-speed", "unpaced"]
            self._start(self.ns_lan, *coproc, name="coproc")
            # It listens once it has printed its endpoints (the socket file exists from bind on).
            self._wait(lambda: "zorbel-coproc: host link on " in self.output("coproc"), "zorbel-coproc's start")
            self._wait(lambda: run("ip", "-n", self.ns_lan, "link", "show", self.tap_lan, check=False).returncode == 0,
                       "the LAN's TAP device")
            run("ip", "-n", self.ns_lan, "addr", "add", LAN_IP + "/24", "dev", self.tap_lan)
            run("ip", "-n", self.ns_lan, "link", "set", self.tap_lan, "up")
            net = [program("zorbel-host"), "--connect", "unix:" + self.link, "net", "--tap", self.tap_host]
            if self.agent:
                self._start(self.ns_host, program("zorbel-host"), "--connect", "unix:" + self.link, "agent",
                            name="agent")
                self._wait(lambda: os.path.exists(os.path.join(self.state, "agent.sock")), "the agent's start")
                r = self.host("wifi", "connect", "ZorbelHome", "--passphrase", "desk-light-home")
                if r.returncode != 0:
                    raise RuntimeError("wifi connect: " + r.stderr.decode())
            else:
                net += ["--connect", "ZorbelHome", "--passphrase", "desk-light-home"]
            self._start(self.ns_host, *net, name="net")
            self._wait(lambda: "carries the device's Wi-Fi" in self.output("net"), "zorbel-host net's start")
            run("ip", "-n", self.ns_host, "addr", "add", HOST_IP + "/24", "dev", self.tap_host)
            with open(os.path.join(self.state, "nwp-mac")) as f:
                self.mac = f.read().strip()
            self.device_ip6 = link_local(self.mac)
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def __exit__(self, *exc):
        for p, out in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            out.close()
        self.processes = []
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        self.namespaces = []
        if not os.environ.get("ZORBEL_KEEP_STATE"):
            shutil.rmtree(self.state, ignore_errors=True)
        return False
