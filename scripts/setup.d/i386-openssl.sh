#!/usr/bin/env bash
# OpenSSL's libcrypto for the 32-bit build (the network processor's stand-in does its AES and
# elliptic-curve work with it): the i386 architecture for dpkg and libssl-dev:i386 beside the
# native package. Idempotent.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
fi
if ! dpkg-query -W -f='${Status}' libssl-dev:i386 2>/dev/null | grep -q "install ok installed"; then
  echo "setup: installing libssl-dev:i386"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq libssl-dev:i386
fi
