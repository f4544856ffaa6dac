#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing. Usage: scripts/deps.sh [build|test|router|fuzz|package|unicode|system|qemu-system-mips|qemu-system-arm]...
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# libwolfssl-dev: HTTPS (the static builds build the same library from its
# Debian source package, scripts/tls-library.sh). ccache: compiler outputs
# kept between builds (CMakeLists.txt).
want=(g++ cmake make libboost-dev libyaml-dev libwolfssl-dev ccache)
for group in "$@"; do
  case "$group" in
    build) ;;
    # unicode-data: the test that the quoting table matches Unicode's data.
    # openssl: the TLS tests make their certificates with it. strace: a
    # test delays statfs calls with it. lsb-release: the program the host
    # reader runs where the etc root has no lsb-release file (a test shares
    # its runs between snapshots). curl: the docs' HTTPS recipe checks
    # itself with it.
    test) want+=(libgtest-dev python3 unicode-data openssl strace lsb-release curl) ;;
    # UnicodeData.txt under /usr/share/unicode, for scripts/gen-printable-table.py.
    unicode) want+=(unicode-data python3) ;;
    # The static router and server builds (scripts/toolchain.sh): the
    # compiler and linker, the tools to build the sysroot from Debian's
    # sources, GoogleTest's sources, and the emulators for the tests.
    router) want+=(clang-14 lld-14 llvm-14 python3 patch xz-utils googletest qemu-user file openssl) ;;
    # The full-system router tests (scripts/system-test.sh): python3 and
    # openssl for the check and the guest's HTTPS certificate; the machine
    # emulators are groups of their own. The kernels and the guests'
    # busybox are fetched, not installed.
    system) want+=(python3 openssl) ;;
    qemu-system-mips) want+=(qemu-system-mips) ;;
    qemu-system-arm) want+=(qemu-system-arm) ;;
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

