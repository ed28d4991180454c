#!/usr/bin/env bash
# Mbed TLS's source, from Debian's source package, unpacked once into /opt/zorbel/src/mbedtls
# (the firmware build compiles the library files it needs with the project's own configuration
# file, targets/mbedtls).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../lib/debian_source.sh"

dest=/opt/zorbel/src/mbedtls
[ -f "$dest/include/mbedtls/x509_csr.h" ] && [ -f "$dest/library/psa_crypto.c" ] && exit 0
debian_source mbedtls "$dest" library/psa_crypto.c "Mbed TLS"
