#!/usr/bin/env bash
# Links the firmware objects into one relocatable image, renames the C library and C++
# allocation names it defines and calls to fw_*, and moves its writable data into fw_data and
# fw_bss. Usage: firmware_image.sh CXX ARCH_FLAG SYMBOL_FILE OUTPUT SANITIZED OBJECT...
set -euo pipefail
cxx=$1; arch=$2; symbols=$3; out=$4; sanitized=$5; shift 5
tmp="$out.partial.o"
"$cxx" "$arch" -r -nostdlib -no-pie -o "$tmp" "$@"

# Writable sections other than the ones renamed below would survive a power cycle.
bad=$(readelf -SW "$tmp" | sed -n 's/^ *\[ *[0-9]*\] //p' | awk '
  { name=$1; flags="" ; for (i=2;i<=NF;i++) if ($i ~ /^[WAXMSILOGTCxoEyp]+$/ && $i ~ /W/) flags=$i }
  flags ~ /W/ && flags ~ /A/ && name != ".data" && name != ".bss" && name != ".data.rel.local" && name != ".data.rel" && name !~ /^\.data\.rel\.ro/ && name != ".init_array" && name != ".fini_array" && name != ".eh_frame" { print name }')
if [ -n "$bad" ]; then
  if [ "$sanitized" = "0" ]; then
    echo "firmware image: writable sections that a power cycle would not reset: $bad" >&2
    rm -f "$tmp"; exit 1
  fi
fi
if [ "$sanitized" = "0" ] && readelf -SW "$tmp" | grep -q '\.init_array'; then
  echo "firmware image: firmware code must not have static constructors (they would not run again at reset)" >&2
  readelf -sW "$tmp" | grep -i '_GLOBAL__sub_I' >&2 || true
  rm -f "$tmp"; exit 1
fi
objcopy --redefine-syms="$symbols" \
  --rename-section .data=fw_data --rename-section .data.rel.local=fw_data --rename-section .data.rel=fw_data \
  --rename-section .bss=fw_bss "$tmp" "$out"
rm -f "$tmp"
