#!/usr/bin/env bash
# Builds the Debian package of the agent with CPack:
#   scripts/package.sh [build-dir]      (default: build-pkg)
# Installs the missing build and packaging tools first (scripts/deps.sh).
# The package is <build-dir>/package/vesk-status_<version>_<arch>.deb; its
# path is the only line on standard output (progress goes to standard error),
# so scripts can take it with deb=$(scripts/package.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-build-pkg}

scripts/deps.sh build package >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$JOBS" --target vesk-status >&2
rm -f "$build"/package/vesk-status_*.deb
if ! log=$(cd "$build" && cpack -G DEB 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
realpath "$build"/package/vesk-status_*.deb
