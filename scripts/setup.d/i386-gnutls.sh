#!/usr/bin/env bash
# GnuTLS for zorbel-host's TLS client (`zorbel-host tls connect`) in both builds: the native
# development package and libgnutls28-dev:i386 beside it for the 32-bit build (the i386
# architecture comes from i386-openssl.sh, which runs first). Idempotent.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
fi
missing=()
for p in libgnutls28-dev libgnutls28-dev:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
