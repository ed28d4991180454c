"""A host that speaks first, as the handshake has it: it connects, asserts its presence and sends
its first version character at once, then waits for each of the device's characters. It must
synchronise with the real zorbel-coproc on the first connection and after every power cycle,
also while the machine is busy."""
import multiprocessing
import os
import socket
import subprocess
import time

from harness import Coproc, check, program


def link_version():
    out = subprocess.run([program("zorbel-coproc"), "--version"], capture_output=True, timeout=30).stdout
    for line in out.decode().splitlines():
        if line.startswith("link-version: "):
            return line[len("link-version: "):].encode()
    raise AssertionError("zorbel-coproc --version printed no link-version line")


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x0007) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def receive(s, count, deadline):
    data = b""
    while len(data) < count:
        s.settimeout(max(0.01, deadline - time.time()))
        try:
            chunk = s.recv(count - len(data))
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def speak_first_session(path, version):
    """One host session; returns what went wrong, or None when the link came up."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        deadline = time.time() + 10
        s.sendall(version[:1])
        skipped = b""
        for i in range(len(version)):
            if i > 0:
                s.sendall(version[i:i + 1])
            while True:
                byte = receive(s, 1, deadline)
                if not byte:
                    return f"no character {i} ({chr(version[i])!r}) from the device; it sent {skipped!r}"
                if byte[0] == version[i]:
                    break
                skipped += byte
        frame = receive(s, 1024, deadline)
        if len(frame) != 1024:
            return f"no frame after the handshake ({len(frame)} bytes)"
        size = frame[1] | (frame[2] << 8)
        check_value = frame[1022] | (frame[1023] << 8)
        if size > 1019 or crc16(frame[:3 + size]) != check_value:
            return f"the first frame fails its check: {frame[:8].hex()}"
        if frame[0] != 11:
            return f"the first frame is on channel {frame[0]}, not a meta frame"
        return None
    finally:
        s.close()


def spin(stop_at):
    while time.time() < stop_at:
        pass


def speaks_first_on_connect_and_after_power_cycles():
    version = link_version()
    # Busy processes for the whole run (as many as a test may use on a shared machine).
    stop_at = time.time() + 120
    spinners = [multiprocessing.Process(target=spin, args=(stop_at,), daemon=True)
                for _ in range(min(6, os.cpu_count() or 4))]
    for p in spinners:
        p.start()
    try:
        with Coproc() as coproc:
            for session in range(10):
                problem = speak_first_session(coproc.link, version)
                check(problem is None, f"session {session}: {problem}\n--- log:\n{coproc.log()}\n"
                                       f"--- stdout:\n{coproc.output()}")
                if session > 0:
                    check(coproc.output().count("a new host connected: power cycle") >= session, coproc.output())
    finally:
        for p in spinners:
            p.terminate()
            p.join()


if __name__ == "__main__":
    speaks_first_on_connect_and_after_power_cycles()
    print("ok")
