#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
# Idempotent: every step checks first and does nothing when its result is already there.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  build-essential gcc-multilib g++-multilib cmake ninja-build git
  googletest libbenchmark-dev
  clang libclang-rt-14-dev lld
  tmux python3 curl
  dpkg-dev
  nlohmann-json3-dev chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Extra packages named by later parts of the project (one per line, optional file).
if [ -f "$here/scripts/packages.txt" ]; then
  extra=()
  while read -r p; do
    [ -z "$p" ] && continue
    case "$p" in \#*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || extra+=("$p")
  done < "$here/scripts/packages.txt"
  if [ "${#extra[@]}" -gt 0 ]; then
    echo "setup: installing ${extra[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${extra[@]}"
  fi
fi

# GoogleTest for the 32-bit build, compiled from the sources the Debian package installs.
gtest32=/opt/zorbel/gtest32
if [ ! -f "$gtest32/lib/libgtest.a" ] || [ ! -f "$gtest32/lib/libgmock.a" ]; then
  echo "setup: building GoogleTest for 32-bit into $gtest32"
  tmp=$(mktemp -d)
  cmake -S /usr/src/googletest -B "$tmp" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_INSTALL_PREFIX="$gtest32" >/dev/null
  cmake --build "$tmp" >/dev/null
  $sudo cmake --install "$tmp" >/dev/null
  rm -rf "$tmp"
fi

# Further set-up steps of later parts (sources of dependencies and the like).
for step in "$here"/scripts/setup.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
