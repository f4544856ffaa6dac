#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing. Usage: scripts/deps.sh [build|test|cross|fuzz|package|unicode]...
set -euo pipefail

want=(g++ cmake make libboost-dev libyaml-dev)
cross=0
for group in "$@"; do
  case "$group" in
    build) ;;
    # unicode-data: the test that the quoting table matches Unicode's data.
    test) want+=(libgtest-dev python3 unicode-data) ;;
    # UnicodeData.txt under /usr/share/unicode, for scripts/gen_printable_table.py.
    unicode) want+=(unicode-data python3) ;;
    cross) want+=(g++-mipsel-linux-gnu qemu-user python3); cross=1 ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    # dpkg-shlibdeps and file: CPack computes the package's Depends with them.
    # busybox: check-install runs the procd script's key generation in the
    # router's shell and tools.
    package) want+=(dpkg-dev file busybox) ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
updated=0
update() {
  ((updated)) || { $sudo apt-get update -qq; updated=1; }
}
# Installs those of the named packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' ok installed$' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

install_missing "${want[@]}"

# The mipsel libraries the cross build links come from Debian's mipsel
# archive through multiarch. The C library goes in first and on its own, so
# that apt settles it (and a matching host libc6) before anything needs it.
if ((cross)); then
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    $sudo dpkg --add-architecture mipsel
    updated=0
  fi
  install_missing libc6:mipsel
  install_missing libyaml-dev:mipsel libgtest-dev:mipsel
fi
