#!/usr/bin/env bash
# lwIP's source, from Debian's source package, unpacked once into /opt/zorbel/src/lwip (the
# firmware build compiles its core files with the project's own options, targets/lwip).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../lib/debian_source.sh"

dest=/opt/zorbel/src/lwip
[ -f "$dest/src/include/lwip/init.h" ] && exit 0
debian_source lwip "$dest" src/include/lwip/init.h lwIP
