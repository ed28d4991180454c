# Unpacks a Debian source package once into a folder (sourced by the set-up steps that need one).
# Where apt knows no deb-src entry, one is added for each deb entry (same URIs, suites and
# components).
#   debian_source PACKAGE DEST CHECK NAME   (CHECK: a file below DEST that the unpacked source has)

debian_source_sudo=""
if [ "$(id -u)" -ne 0 ]; then debian_source_sudo="sudo"; fi

debian_source() {
  local package=$1 dest=$2 check=$3 name=$4
  local sudo=$debian_source_sudo
  have_deb_src() {
    grep -rqsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null && return 0
    grep -rqsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources 2>/dev/null && return 0
    return 1
  }

  if ! have_deb_src; then
    echo "setup: adding deb-src entries derived from the deb entries"
    out=/etc/apt/sources.list.d/zorbel-deb-src
    tmp=$(mktemp)
    # One-line format: every "deb" line again as "deb-src".
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
    done
    if [ -s "$tmp" ]; then $sudo cp "$tmp" "$out.list"; fi
    # deb822 format: every stanza of type deb again with type deb-src.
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

  echo "setup: fetching $name's source package into $dest"
  $sudo apt-get update -qq
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq --download-only "$package" >/dev/null 2>&1 && dpkg-source -x ./*.dsc src >/dev/null)
  $sudo mkdir -p "$(dirname "$dest")"
  $sudo rm -rf "$dest"
  $sudo cp -r "$work/src" "$dest"
  rm -rf "$work"
  [ -f "$dest/$check" ] || { echo "setup: $name's source has no $check" >&2; exit 1; }
}
