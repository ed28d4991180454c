#!/usr/bin/env bash
# The Matter tests' independent decoders: matter.js's pairing-code codecs and jsQR, pinned in
# tests/matter/decoder/package-lock.json (Node.js and npm come with the browser tests' step).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm
fi

decoder="$here/tests/matter/decoder"
lock="$decoder/package-lock.json"
installed="$decoder/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || ! node -e '
  const [want, have] = process.argv.slice(1).map((p) => require(p).packages);
  for (const name of ["node_modules/@matter/types", "node_modules/jsqr"])
    if (!have[name] || have[name].version !== want[name].version) process.exit(1);' "$lock" "$installed"; then
  echo "setup: installing the Matter tests' decoders"
  (cd "$decoder" && npm ci --no-audit --no-fund --loglevel=error)
fi
