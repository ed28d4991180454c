"""The state folder as zorbel-coproc keeps it: only its owner may enter it (0700, also when it was
made with a looser mode), the flash images and the network processor's internal key are 0600 and
of their sizes, the key is made once and kept across restarts, and it appears in no output."""
import os
import shutil
import stat
import tempfile

from harness import Coproc, check


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def main():
    state = tempfile.mkdtemp(prefix="zorbel-e2e-state-")
    try:
        run_twice(state)
    finally:
        shutil.rmtree(state, ignore_errors=True)
    print("state folder: ok")


def run_twice(state):
    os.chmod(state, 0o755)
    files = {"nvm3.bin": 40960, "nwp-flash.bin": 20480, "nwp-wrap.key": 32}
    keys = []
    for run in range(2):
        with Coproc("--power-on", "start", state=state) as coproc:
            coproc.wait_for_log("Startup complete")
            check(mode(state) == 0o700, f"state folder mode {oct(mode(state))}")
            for name, size in files.items():
                path = os.path.join(state, name)
                check(os.path.getsize(path) == size, f"{name}: {os.path.getsize(path)} bytes")
                check(mode(path) == 0o600, f"{name}: mode {oct(mode(path))}")
            with open(os.path.join(state, "nwp-wrap.key"), "rb") as f:
                keys.append(f.read())
            output = (coproc.log() + coproc.output()).encode("utf-8", "replace")
            key = keys[-1]
            for i in range(len(key) - 3):
                check(key[i:i + 4] not in output, "internal key bytes in the output")
                check(key[i:i + 4].hex().encode() not in output.lower(), "internal key bytes as text in the output")
    check(keys[0] == keys[1], "the internal key changed across a restart")


if __name__ == "__main__":
    main()
