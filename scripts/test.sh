#!/usr/bin/env bash
# Builds and runs the whole test suite: the 32-bit build, the 64-bit build, AddressSanitizer with
# UndefinedBehaviorSanitizer on the 32-bit build, and ThreadSanitizer on the 64-bit build.
#   scripts/test.sh            all four configurations
#   scripts/test.sh build      only the named configurations (build, build-64, build-asan, build-tsan)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"

configs=("$@")
if [ "${#configs[@]}" -eq 0 ]; then configs=(build build-64 build-asan build-tsan); fi
jobs=$(nproc)

for c in "${configs[@]}"; do
  case "$c" in
    build)      args=(-DZORBEL_ARCH=32) ;;
    build-64)   args=(-DZORBEL_ARCH=64) ;;
    build-asan) args=(-DZORBEL_ARCH=32 -DZORBEL_SANITIZE=asan -DZORBEL_BENCH=OFF) ;;
    build-tsan) args=(-DZORBEL_ARCH=64 -DZORBEL_SANITIZE=tsan -DZORBEL_BENCH=OFF) ;;
    *) echo "unknown configuration $c" >&2; exit 2 ;;
  esac
  echo "=== $c"
  cmake -S "$here" -B "$here/$c" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$here/$c" -j "$jobs"
  (cd "$here/$c" && ctest --output-on-failure -j "$jobs")
done
echo "=== all tests passed: ${configs[*]}"
