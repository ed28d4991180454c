#!/usr/bin/env bash
# Builds the default (32-bit) configuration and runs zorbel-coproc with the given options.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DZORBEL_ARCH=32 >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target zorbel-coproc zorbel-host >/dev/null 2>&1 || \
  cmake --build "$here/build" -j "$(nproc)"
exec "$here/build/bin/zorbel-coproc" "$@"
