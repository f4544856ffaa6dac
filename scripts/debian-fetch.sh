#!/usr/bin/env bash
# Fetches Debian bookworm packages, source or binary, security updates
# included, with a private apt configuration (the machine's own is left
# alone). Every file is checked against the hashes of apt's signed indexes,
# which are checked against Debian's archive keyring.
#
#   scripts/debian-fetch.sh source DEST PACKAGE=VERSION...
#       unpacks each source package with Debian's patches applied and prints
#       its folder, one a line, in the order given; one already unpacked in
#       DEST is not fetched again
#   scripts/debian-fetch.sh source-files DEST PACKAGE=VERSION...
#       the source packages' files only (.dsc and tarballs), into DEST
#   scripts/debian-fetch.sh binary DEST ARCH PACKAGE[=VERSION]...
#       the .deb files of architecture ARCH (or "all"), into DEST
#   scripts/debian-fetch.sh version ARCH PACKAGE
#       the version apt would take
#   scripts/debian-fetch.sh depends ARCH PACKAGE
#       the packages it depends on directly, one a line
#
# The indexes live in ${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}/apt/<arch>
# and are fetched again when they are over a day old (version and depends:
# over an hour, for the newest kernel); when Debian cannot be reached the
# indexes fetched before are used.
set -euo pipefail

usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
command=${1:-}
shift || true

cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}

# apt_for ARCH: sets A, the apt options of a private configuration whose
# package indexes are those of ARCH (sources are the same for every one).
apt_for() {
  local arch=$1 host
  host=$(dpkg --print-architecture)
  [ "$arch" = all ] && arch=$host
  local apt=$cache/apt/$arch
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  cat >"$apt/etc/bookworm.sources" <<'EOF'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  A=(-o "Dir::State::Lists=$apt/lists" -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/etc"
     -o "Dir::Cache=$apt/cache" -o Dir::State::status=/dev/null -o APT::Sandbox::User=root
     -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -qq)
  APT_STATE=$apt
}

# update MINUTES: fetches the indexes when they are older than that.
update() {
  local stamp=$APT_STATE/.updated
  exec 7>"$APT_STATE/.lock"
  flock 7
  if [ -f "$stamp" ] && [ -z "$(find "$stamp" -mmin +"$1")" ]; then
    exec 7>&-
    return 0
  fi
  if apt-get "${A[@]}" update >&2; then
    touch "$stamp"
  elif [ -f "$stamp" ]; then
    echo "debian-fetch.sh: Debian's indexes cannot be fetched; using those of $(date -r "$stamp" '+%F %R')" >&2
  else
    echo "debian-fetch.sh: cannot fetch Debian's indexes" >&2
    exit 1
  fi
  exec 7>&-
}

missing() {
  echo "debian-fetch.sh: cannot fetch $1; if Debian has replaced that version, update the pinned one" >&2
  exit 1
}

case "$command" in
  source)
    dest=${1:?}; shift
    mkdir -p "$dest"
    dest=$(cd "$dest" && pwd)
    exec 8>"$dest/.lock"
    flock 8
    apt_for all
    for pin in "$@"; do
      package=${pin%%=*} version=${pin#*=}
      upstream=${version#*:}
      upstream=${upstream%-*}
      folder=$dest/$package-$version
      if [ ! -f "$folder/.complete" ]; then
        update 1440
        rm -rf "$folder" "$dest/download-$package"
        mkdir -p "$dest/download-$package"
        (cd "$dest/download-$package" && apt-get "${A[@]}" source --download-only "$pin" >&2) || missing "$pin"
        # The .dsc's own signature is not checked (no keyring of Debian's
        # developers here): apt has checked its hash against the signed index.
        dpkg-source --no-check -x "$dest/download-$package/${package}_${version#*:}.dsc" "$folder" >&2
        # dpkg-source leaves a copy of the upstream tarball beside the folder.
        rm -rf "$dest/download-$package" "$dest/${package}_${upstream}".orig.tar.*
        touch "$folder/.complete"
      fi
      echo "$folder"
    done ;;
  source-files)
    dest=${1:?}; shift
    mkdir -p "$dest"
    apt_for all
    update 1440
    (cd "$dest" && apt-get "${A[@]}" source --download-only "$@" >&2) || missing "$*" ;;
  binary)
    dest=${1:?} arch=${2:?}; shift 2
    mkdir -p "$dest"
    apt_for "$arch"
    update 1440
    (cd "$dest" && apt-get "${A[@]}" download "$@" >&2) || missing "$*" ;;
  version)
    apt_for "${1:?}"
    update 60
    apt-cache "${A[@]}" show --no-all-versions "${2:?}" | sed -n 's/^Version: //p' ;;
  depends)
    apt_for "${1:?}"
    update 60
    apt-cache "${A[@]}" depends "${2:?}" | sed -n 's/^ *Depends: \([^ <>]*\)$/\1/p' ;;
  *) usage ;;
esac
