"""The security services from end to end, as a user runs them: provision a fresh state folder,
check what the device reports, verify its certificates and signatures with OpenSSL, connect as
the device to an `openssl s_server` that requires a client certificate, dump, wipe and restore the
key storage, and kill zorbel-coproc in the middle of writes. Every zorbel-host run goes through a
relay that records each byte of the host link both ways; at the end the device's private keys
(recovered from the flash image with the network processor's internal key) must appear in none of
that traffic, in no log and in no file outside the flash image."""
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

from harness import Coproc, check, program

WRAP_IV = b"vesk-key-wrap-iv"  # the firmware's wrap IV
RECORD_MAGIC = 0x4F535452
# The profile's five fixed AES test keys: published in the README, so not secrets.
TEST_AES_IDS = range(5)


def text(data):
    return data.decode("utf-8", "replace")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Relay:
    """A unix socket in front of the co-processor's host-link socket that records the traffic."""

    def __init__(self, target, path):
        self.target = target
        self.path = path
        self.traffic = bytearray()
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(4)
        self.running = True
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while self.running:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            device = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                device.connect(self.target)
            except OSError:  # the co-processor is gone (killed): so is this host's device
                client.close()
                device.close()
                continue
            threading.Thread(target=self.pump, args=(client, device), daemon=True).start()
            threading.Thread(target=self.pump, args=(device, client), daemon=True).start()

    def pump(self, source, sink):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            with self.lock:
                self.traffic += data
            try:
                sink.sendall(data)
            except OSError:
                return

    def close(self):
        self.running = False
        self.server.close()


def host(relay, *args, timeout=60, input=None):
    command = [program("zorbel-host"), "--connect", "unix:" + relay.path] + list(args)
    return subprocess.run(command, capture_output=True, timeout=timeout, input=input)


def run_ok(relay, *args, **kwargs):
    r = host(relay, *args, **kwargs)
    check(r.returncode == 0, f"zorbel-host {' '.join(args)}: exit {r.returncode}\n{text(r.stdout)}\n{text(r.stderr)}")
    return r


def openssl(*args, input=None):
    r = subprocess.run(["openssl"] + list(args), capture_output=True, input=input, timeout=30)
    return r


def records(image, start, size):
    """The key-storage records of one partition: (offset, type, flags, id, data)."""
    found = []
    at = 0
    while at + 28 < size:
        header = image[start + at:start + at + 28]
        magic = int.from_bytes(header[0:4], "little")
        if magic != RECORD_MAGIC:
            break
        length = int.from_bytes(header[6:8], "little")
        found.append((at, int.from_bytes(header[8:12], "little"), int.from_bytes(header[12:16], "little"),
                      int.from_bytes(header[16:20], "little"), image[start + at + 28:start + at + 28 + length]))
        at += 28 + length
    return found


def unwrap(blob, internal_key):
    r = openssl("enc", "-d", "-aes-256-cbc", "-nopad", "-K", internal_key.hex(), "-iv", WRAP_IV.hex(), input=blob)
    check(r.returncode == 0, text(r.stderr))
    return r.stdout


def public_point(scalar, folder):
    """OpenSSL's public point of a P-256 scalar (a DER key built around it)."""
    der = bytes.fromhex("30310201010420") + scalar + bytes.fromhex("a00a06082a8648ce3d030107")
    path = os.path.join(folder, "scalar.der")
    with open(path, "wb") as f:
        f.write(der)
    r = openssl("ec", "-inform", "DER", "-in", path, "-pubout", "-conv_form", "uncompressed", "-outform", "DER")
    os.remove(path)
    check(r.returncode == 0, text(r.stderr))
    return r.stdout[-65:]


def device_secrets(state, folder):
    """Every private key the device holds, unwrapped, with its name; and the public points."""
    with open(os.path.join(state, "nwp-flash.bin"), "rb") as f:
        image = f.read()
    with open(os.path.join(state, "nwp-wrap.key"), "rb") as f:
        internal = f.read()
    main = records(image, 0, 16384)
    publics = {rid: data for (_, rtype, _, rid, data) in main if rtype == 10}
    secrets = {}
    for (_, rtype, flags, rid, data) in main:
        secret = rtype in (2, 8) or (rtype == 13 and rid == 0)
        if not secret or (rtype == 2 and rid in TEST_AES_IDS):
            continue
        check(flags == 1, f"the key of type {rtype}, id {rid:#x} is not stored wrapped")
        secrets[f"type {rtype} id {rid:#x}"] = unwrap(data, internal)
    # The keys are the real ones: each private scalar gives its stored public point.
    for rid, point in publics.items():
        check(public_point(secrets[f"type 8 id {rid:#x}"], folder) == point, f"signing key {rid:#x}")
    return secrets, main


def scan(secrets, sources):
    """No eight consecutive bytes of a secret, raw or as hexadecimal text, in any source."""
    for name, data in sources.items():
        lower = data.lower()
        for key_name, key in secrets.items():
            for i in range(len(key) - 7):
                window = key[i:i + 8]
                check(window not in data, f"bytes of the private key {key_name} in {name}")
                check(window.hex().encode() not in lower, f"the private key {key_name} as text in {name}")
                spaced = " ".join(f"{b:02x}" for b in window).encode()
                check(spaced not in lower, f"the private key {key_name} as a dump in {name}")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tls_session(relay, work, ca, serial):
    """tls connect against openssl s_server that requires a client certificate of the test root."""
    server_key, server_cert = os.path.join(work, "server.key"), os.path.join(work, "server.pem")
    r = openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                server_key, "-out", server_cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                "subjectAltName=DNS:localhost")
    check(r.returncode == 0, text(r.stderr))
    port = free_port()
    # s_server ends when its standard input does: it stays open until the session is over.
    server = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", server_cert, "-key",
                               server_key, "-Verify", "1", "-verify_return_error", "-CAfile",
                               os.path.join(ca, "root-cert.pem"), "-tls1_3", "-naccept", "1"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    chunks = []

    def read_server():
        for line in iter(server.stdout.readline, b""):
            chunks.append(line)

    reader = threading.Thread(target=read_server, daemon=True)
    reader.start()
    try:
        deadline = time.time() + 10
        while b"ACCEPT" not in b"".join(chunks):
            check(server.poll() is None and time.time() < deadline, "s_server did not listen:\n" +
                  text(b"".join(chunks)))
            time.sleep(0.05)
        client = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + relay.path, "tls", "connect",
                                   "--ca", server_cert, f"localhost:{port}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        client.stdin.write(b"hello from the device\n")
        client.stdin.flush()
        deadline = time.time() + 30
        while b"hello from the device" not in b"".join(chunks) and client.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        client.stdin.close()
        client.wait(timeout=30)
        out, err = client.stdout.read(), client.stderr.read()
        check(client.returncode == 0, f"tls connect: exit {client.returncode}\n{text(out)}\n{text(err)}")
        check("connected to localhost" in text(err) and "TLS1.3" in text(err), text(err))
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        reader.join(timeout=5)
    server_out = b"".join(chunks)
    server_text = text(server_out)
    check(f"depth=0 CN = {serial}, O = Zorbel Test Devices, C = DE" in server_text, server_text)
    check("depth=2 O = Zorbel Test, CN = Zorbel Test Root CA" in server_text, server_text)
    check("hello from the device" in server_text, server_text)


def enclave_valid(relay):
    """The device's own verdict, from device_info."""
    r = run_ok(relay, "exec", "device_info")
    m = re.search(r"sl_enclave_valid\s*: (\w+)", text(r.stdout))
    check(m is not None, text(r.stdout))
    return m.group(1) == "true"


def info_through_an_agent(coproc, relay):
    """zorbel-host info through an agent that started before it: the report the device sent
    once, at the agent's boot, is the one the command prints."""
    start = len(coproc.log())
    agent = subprocess.Popen([program("zorbel-host"), "--connect", "unix:" + relay.path, "agent"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        coproc.wait_for_log("Info sent", timeout=30, start=start)
        r = run_ok(relay, "-v", "info")
        check("through the agent" in text(r.stderr), text(r.stderr))
        check(re.search(r"^sl_enclave_valid: true$", text(r.stdout), re.M) is not None, text(r.stdout))
        check(len(re.findall(r"^sl_[a-z0-9_]+: ", text(r.stdout), re.M)) == len(text(r.stdout).splitlines()),
              "one key: value a line\n" + text(r.stdout))
        again = run_ok(relay, "info")
        check(again.stdout == r.stdout, "a second client gets the same report")
    finally:
        agent.send_signal(signal.SIGINT)
        try:
            agent.wait(timeout=10)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
    check(agent.returncode == 0, f"agent: exit {agent.returncode}\n{text(agent.stderr.read())}")


def main_records(relay):
    r = run_ok(relay, "exec", "crypto list 0")
    return len(re.findall(r"^key:", text(r.stdout), re.M))


def kill_during_writes(coproc, relay, state):
    """kill -9 while `crypto write` commands run; every acknowledged record survives."""
    acknowledged = []
    stop = threading.Event()

    def writer():
        for i in range(200):
            if stop.is_set():
                return
            r = host(relay, "exec", f"crypto write 1 12 {i + 1:x} 0 100 {bytes([i % 256]) .hex() * 100}", timeout=30)
            if f"Key 1:12:{i + 1:X} write SUCCESS" in text(r.stdout):
                acknowledged.append(i + 1)

    thread = threading.Thread(target=writer)
    thread.start()
    deadline = time.time() + 20
    while len(acknowledged) < 3 and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(random.uniform(0.0, 0.3))
    coproc.process.send_signal(signal.SIGKILL)
    coproc.process.wait()
    stop.set()
    thread.join()
    check(len(acknowledged) >= 3, "the writes did not start")
    return acknowledged


def main():
    work = tempfile.mkdtemp(prefix="zorbel-e2e-security-")
    state = os.path.join(work, "state")
    os.mkdir(state, 0o700)
    ca = os.path.join(work, "ca")
    try:
        ran = run(work, state, ca)
    finally:
        if not os.environ.get("ZORBEL_KEEP_STATE"):
            shutil.rmtree(work, ignore_errors=True)
    if ran:
        print("security: ok")


def run(work, state, ca):
    sources = {}
    with Coproc(state=state) as coproc:
        relay = Relay(coproc.link, os.path.join(work, "relay.sock"))
        try:
            # Key storage waits for the network processor, which the Wi-Fi service brings up.
            r = host(relay, "exec", "--timeout", "5000", "crypto protect")
            if r.returncode != 0 and "stopped after the time-out" in text(r.stderr):
                print("security: not run: this firmware has no Wi-Fi service, so key storage never comes up")
                return False
            r = run_ok(relay, "provision", "--ca", ca, timeout=120)
            serial = re.search(r"^serial: (\S+)$", text(r.stdout), re.M).group(1)
            sources["provision output"] = r.stdout + r.stderr
            check(main_records(relay) == 44, "41 records and the three public keys of the signing keys")
            check(enclave_valid(relay) is True, "device_info: the enclave is not valid after provisioning")

            # Certificates and signatures, checked by OpenSSL.
            device_pem = run_ok(relay, "tls", "cert", "device").stdout
            intermediate_pem = run_ok(relay, "tls", "cert", "intermediate").stdout
            for name, data in (("device.pem", device_pem), ("intermediate.pem", intermediate_pem)):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            r = openssl("verify", "-CAfile", os.path.join(ca, "root-cert.pem"), "-untrusted",
                        os.path.join(work, "intermediate.pem"), os.path.join(work, "device.pem"))
            check(r.returncode == 0 and b": OK" in r.stdout, text(r.stdout + r.stderr))
            message = os.path.join(work, "message.bin")
            with open(message, "wb") as f:
                f.write(os.urandom(300))
            signature = run_ok(relay, "tls", "sign", "--key", "device", message).stdout
            with open(os.path.join(work, "message.sig"), "wb") as f:
                f.write(signature)
            r = openssl("x509", "-in", os.path.join(work, "device.pem"), "-pubkey", "-noout")
            with open(os.path.join(work, "device.pub"), "wb") as f:
                f.write(r.stdout)
            r = openssl("dgst", "-sha256", "-verify", os.path.join(work, "device.pub"), "-signature",
                        os.path.join(work, "message.sig"), message)
            check(r.returncode == 0 and b"Verified OK" in r.stdout, text(r.stdout + r.stderr))

            tls_session(relay, work, ca, serial)

            # Backup: dumped, wiped (nothing left), restored byte for byte.
            first, second = os.path.join(work, "backup-1.bin"), os.path.join(work, "backup-2.bin")
            run_ok(relay, "backup", "dump", first)
            check(mode(first) == 0o600, f"backup file mode {oct(mode(first))}")
            with open(os.path.join(state, "nwp-flash.bin"), "rb") as f:
                flash = f.read()
            with open(first, "rb") as f:
                dumped = f.read()
            check(dumped == flash, "the dump is not the flash image")
            run_ok(relay, "backup", "wipe")
            check(main_records(relay) == 0, "records left after the wipe")
            check(enclave_valid(relay) is False, "device_info: the enclave is valid after a wipe")
            run_ok(relay, "backup", "restore", first)
            run_ok(relay, "backup", "dump", second)
            with open(second, "rb") as f:
                check(f.read() == dumped, "the restored area differs from the backup")
            check(enclave_valid(relay) is True, "device_info: the enclave is not valid after the restore")
            secrets, _ = device_secrets(state, work)
            check(len(secrets) == 7, f"private keys found: {sorted(secrets)}")

            acknowledged = kill_during_writes(coproc, relay, state)
        finally:
            relay.close()
        sources["host link traffic"] = bytes(relay.traffic)

    # After kill -9: the provisioned set and every acknowledged record are there.
    with Coproc(state=state) as coproc:
        relay = Relay(coproc.link, os.path.join(work, "relay2.sock"))
        try:
            check(main_records(relay) == 44, "the provisioned set after kill -9")
            r = host(relay, "exec", "crypto list 1")
            present = [int(m, 16) for m in re.findall(r"^key:\t1\t12\t0x([0-9A-F]+)$", text(r.stdout), re.M)]
            missing = [i for i in acknowledged if i not in present]
            check(not missing, f"acknowledged records lost after kill -9: {missing}\n{text(r.stdout)}")
            run_ok(relay, "tls", "cert", "device")
            check(enclave_valid(relay) is True, "device_info: the enclave is not valid after kill -9")
            r = run_ok(relay, "info")
            check(re.search(r"^sl_enclave_valid: true$", text(r.stdout), re.M) is not None, text(r.stdout))
            info_through_an_agent(coproc, relay)
        finally:
            relay.close()
        sources["host link traffic"] += bytes(relay.traffic)

    # Modes: the state folder and the device's files, the authorities' folder and keys.
    check(mode(state) == 0o700, f"state folder mode {oct(mode(state))}")
    for name in ("nvm3.bin", "nwp-flash.bin", "nwp-wrap.key"):
        check(mode(os.path.join(state, name)) == 0o600, f"{name}: mode {oct(mode(os.path.join(state, name)))}")
    check(mode(ca) == 0o700, f"authorities' folder mode {oct(mode(ca))}")
    for name in os.listdir(ca):
        check(mode(os.path.join(ca, name)) == 0o600, f"{name}: mode {oct(mode(os.path.join(ca, name)))}")

    # No private key byte anywhere but in the flash image (where it is wrapped): the log port
    # (coproc.log and coproc.stdout in the state folder), the traffic, every other file.
    for folder in (work, state, ca):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and path != os.path.join(state, "nwp-flash.bin"):
                with open(path, "rb") as f:
                    sources[path] = f.read()
    scan(secrets, sources)
    traffic = len(sources["host link traffic"])
    check(traffic > 100000, "the capture holds the sessions")
    print(f"security: {len(secrets)} private keys absent from {traffic} bytes of host-link traffic and "
          f"{len(sources) - 2} files; {len(acknowledged)} writes acknowledged before kill -9, all kept")
    return True


if __name__ == "__main__":
    main()
