"""zorbel-coproc at its file-descriptor limit: the endpoints refuse new connections instead of
spinning on them, say so once, and take connections again when descriptors are free."""
import os
import resource
import socket
import time

from harness import Coproc, check


def text(data):
    return data.decode("utf-8", "replace")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def board_client(path):
    """A connected board-control client that has been answered once, or None when refused."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(2)
    try:
        s.connect(path)
        s.sendall(b'{"cmd":"power"}\n')
        if not s.recv(4096):
            raise ConnectionResetError
    except (ConnectionRefusedError, ConnectionResetError, socket.timeout, BrokenPipeError):
        s.close()
        return None
    return s


def refuses_at_the_limit_and_recovers():
    low = 64

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (low, low))

    with Coproc(preexec_fn=limit) as c:
        clients = []
        refused = False
        for _ in range(4 * low):
            s = board_client(c.board)
            if s is None:
                refused = True
                break
            clients.append(s)
        check(refused and clients, f"the board endpoint refused a client after {len(clients)}")
        # A refusing endpoint waits; it does not spin on a queue it cannot serve.
        before = cpu_seconds(c.process.pid)
        time.sleep(1.0)
        used = cpu_seconds(c.process.pid) - before
        check(used < 0.5, f"zorbel-coproc used {used:.2f} s of CPU in 1 s at its descriptor limit")

        # A host meets a refused connection and is told so.
        r = c.host("status", "--count", "1", timeout=30)
        err = text(r.stderr)
        check(r.returncode == 3, f"host at the limit: exit {r.returncode}\n{err}")
        check("connection was refused" in err and "version mismatch" not in err, err)
        out = c.output()
        check(out.count("board control: out of file descriptors") == 1, out)
        check(out.count("host link: out of file descriptors") == 1, out)

        for s in clients:
            s.close()
        deadline = time.time() + 5
        again = None
        while again is None and time.time() < deadline:
            time.sleep(0.1)
            again = board_client(c.board)
        check(again is not None, "the board endpoint takes clients again")
        again.close()
        r = c.host("status", "--count", "1", timeout=30)
        check(r.returncode == 0, f"host after the limit: exit {r.returncode}\n{text(r.stderr)}")
        check("board control: accepting connections again" in c.output(), c.output())


if __name__ == "__main__":
    refuses_at_the_limit_and_recovers()
    print("ok")
