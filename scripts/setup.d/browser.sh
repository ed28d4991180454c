#!/usr/bin/env bash
# The browser tests' tools: Node.js with npm, and Playwright's driver (playwright-core, pinned in
# tests/browser/package-lock.json; it drives the Chromium that the package list installs).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm
fi

browser="$here/tests/browser"
wanted=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/playwright-core"].version)' "$browser/package-lock.json")
have=""
if [ -f "$browser/node_modules/playwright-core/package.json" ]; then
  have=$(node -e 'console.log(require(process.argv[1]).version)' "$browser/node_modules/playwright-core/package.json")
fi
if [ "$have" != "$wanted" ]; then
  echo "setup: installing playwright-core $wanted for the browser tests"
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
