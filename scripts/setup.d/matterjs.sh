#!/usr/bin/env bash
# The Matter controller of the end-to-end test: matter.js (@matter/main, @matter/nodejs and
# @project-chip/matter.js, pinned in tests/e2e/matterjs/package-lock.json) on Node.js.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm
fi

folder="$here/tests/e2e/matterjs"
# Up to date when every package of the lock file is installed at its locked version.
current=$(node -e '
  const fs = require("fs"), path = require("path");
  const lock = require(path.join(process.argv[1], "package-lock.json"));
  for (const [name, entry] of Object.entries(lock.packages)) {
    if (name === "") continue;
    const file = path.join(process.argv[1], name, "package.json");
    if (!fs.existsSync(file) || JSON.parse(fs.readFileSync(file, "utf8")).version !== entry.version) {
      console.log("no"); process.exit(0);
    }
  }
  console.log("yes");' "$folder")
if [ "$current" != "yes" ]; then
  echo "setup: installing matter.js $(node -e 'console.log(require(process.argv[1]).packages["node_modules/@project-chip/matter.js"].version)' "$folder/package-lock.json") for the end-to-end test"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
fi
