#!/usr/bin/env bash
# Mbed TLS's source, from Debian's source package, unpacked once into /opt/zorbel/src/mbedtls
# (the firmware build compiles the library files it needs with the project's own configuration
# file, targets/mbedtls). Where apt knows no deb-src entry, one is added for each deb entry
# (same URIs, suites and components).
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

dest=/opt/zorbel/src/mbedtls
[ -f "$dest/include/mbedtls/x509_csr.h" ] && [ -f "$dest/library/psa_crypto.c" ] && exit 0

have_deb_src() {
  grep -rqsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null && return 0
  grep -rqsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources 2>/dev/null && return 0
  return 1
}

if ! have_deb_src; then
  echo "setup: adding deb-src entries derived from the deb entries"
  out=/etc/apt/sources.list.d/zorbel-deb-src
  tmp=$(mktemp)
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then $sudo cp "$tmp" "$out.list"; fi
  : >"$tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb/ && !/Enabled: *no/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then $sudo cp "$tmp" "$out.sources"; fi
  rm -f "$tmp"
fi

if ! command -v dpkg-source >/dev/null 2>&1; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq dpkg-dev
fi

echo "setup: fetching Mbed TLS's source package into $dest"
$sudo apt-get update -qq
work=$(mktemp -d)
(cd "$work" && apt-get source -qq --download-only mbedtls >/dev/null 2>&1 && dpkg-source -x ./*.dsc src >/dev/null)
$sudo mkdir -p "$(dirname "$dest")"
$sudo rm -rf "$dest"
$sudo cp -r "$work/src" "$dest"
rm -rf "$work"
[ -f "$dest/library/psa_crypto.c" ] || { echo "setup: Mbed TLS's source has no library/psa_crypto.c" >&2; exit 1; }
