"""The Wi-Fi relay with real IP stacks, as root in network namespaces: IPv4 ping from the host's
namespace to a peer on the LAN through zorbel-host net, the device and its network processor;
ping6 from the LAN to the co-processor's own link-local address, answered by lwIP; netstat and
netstat -s through zorbel-host exec while the relay runs."""
import sys

from harness import check
from netns import LAN_IP, SKIP, Relay, not_permitted, run


def relay():
    with Relay() as r:
        p = run("ip", "netns", "exec", r.ns_host, "ping", "-c", "3", "-W", "5", LAN_IP, check=False, timeout=60)
        check(p.returncode == 0, f"ping {LAN_IP}: {p.stdout.decode()}{p.stderr.decode()}\n{r.log()[-3000:]}")
        check(" 0% packet loss" in p.stdout.decode(), p.stdout.decode())
        target = f"{r.device_ip6}%{r.tap_lan}"
        ok = False
        for _ in range(5):
            p = run("ip", "netns", "exec", r.ns_lan, "ping", "-6", "-c", "3", "-W", "3", target, check=False, timeout=60)
            if p.returncode == 0:
                ok = True
                break
        check(ok, f"ping -6 {target}: {p.stdout.decode()}{p.stderr.decode()}\n{r.log()[-3000:]}")
        n = r.host("exec", "netstat")
        check(n.returncode == 0 and "Proto  Recv-Q Send-Q" in n.stdout.decode(), n.stdout.decode() + n.stderr.decode())
        s = r.host("exec", "netstat -s")
        rows = {line.split()[0]: line.split() for line in s.stdout.decode().splitlines() if line.strip()}
        check(s.returncode == 0 and len(rows) == 17, s.stdout.decode() + s.stderr.decode())
        # The echo requests and the neighbour discovery went through lwIP's pools.
        check(int(rows["PBUF_POOL"][3]) >= 1 and int(rows["TCPIP_MSG_INPKT"][3]) >= 1, s.stdout.decode())


if __name__ == "__main__":
    reason = not_permitted()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(SKIP)
    relay()
    print("ok")
