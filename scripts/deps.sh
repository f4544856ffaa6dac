#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing. Usage: scripts/deps.sh [build|test|cross|fuzz|package]...
set -euo pipefail

want=(g++ cmake make libboost-dev libyaml-dev)
for group in "$@"; do
  case "$group" in
    build) ;;
    test) want+=(libgtest-dev python3) ;;
    cross) want+=(g++-mipsel-linux-gnu qemu-user) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    # dpkg-shlibdeps and file: CPack computes the package's Depends with them.
    package) want+=(dpkg-dev file) ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
