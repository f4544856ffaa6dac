#!/usr/bin/env bash
# Fetches pinned Debian bookworm source packages (security updates
# included) with a private apt source list (the machine's own is left
# alone), and unpacks each with Debian's patches applied. Every file is
# checked against the hashes of apt's signed indexes, which are checked
# against Debian's archive keyring.
#
#   scripts/debian-source.sh DEST PACKAGE=VERSION...
#
# Prints, one a line, the unpacked source folder of each package, in the
# order given. A package already unpacked in DEST is not fetched again.
# Used by scripts/tls-library.sh and bench/tls_libraries.sh.
set -euo pipefail
dest=${1:?usage: scripts/debian-source.sh DEST PACKAGE=VERSION...}
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

exec 8>"$dest/.lock"
flock 8

apt=$dest/.apt
A=(-o "Dir::State::Lists=$apt/lists" -o Dir::Etc::SourceList=/dev/null
   -o "Dir::Etc::SourceParts=$apt/etc" -o "Dir::Cache=$apt/cache"
   -o APT::Sandbox::User=root -qq)
updated=0
update() {
  ((updated)) && return
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  cat >"$apt/etc/bookworm.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get "${A[@]}" update >&2
  updated=1
}

for pin in "$@"; do
  package=${pin%%=*} version=${pin#*=}
  upstream=${version#*:}
  upstream=${upstream%-*}
  folder=$dest/$package-$version
  if [ ! -f "$folder/.complete" ]; then
    update
    rm -rf "$folder" "$dest/download-$package"
    mkdir -p "$dest/download-$package"
    (cd "$dest/download-$package" && apt-get "${A[@]}" source --download-only "$package=$version" >&2) || {
      echo "debian-source.sh: cannot fetch $package=$version; if Debian has replaced it, update the pinned version" >&2
      exit 1
    }
    # The .dsc's own signature is not checked (no keyring of Debian's
    # developers here): apt has checked its hash against the signed index.
    dpkg-source --no-check -x "$dest/download-$package/${package}_${version#*:}.dsc" "$folder" >&2
    # dpkg-source leaves a copy of the upstream tarball beside the folder.
    rm -rf "$dest/download-$package" "$dest/${package}_${upstream}".orig.tar.*
    touch "$folder/.complete"
  fi
  echo "$folder"
done
