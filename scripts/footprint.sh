#!/usr/bin/env bash
# Measures the agent's footprint against the router budget:
#   - stripped size of the mipsel static agent (scripts/router-build.sh)
#     and of the x86-64 release agent (dynamic);
#   - resident memory and threads of the x86-64 agent when idle, and with
#     256 idle TCP connections from 127.0.0.1 open, and whether a keyed
#     GET /mtr is still answered meanwhile.
# Builds what is missing, incrementally. HOST_BUILD names the x86-64 build
# folder (default: build). With --no-cross the mipsel build is skipped.
# Ends with status 1 when a figure misses its target.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cross=1
[ "${1:-}" = --no-cross ] && cross=0
host_build=${HOST_BUILD:-build}

scripts/deps.sh build
if [ ! -f "$host_build/CMakeCache.txt" ]; then
  cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
fi
cmake --build "$host_build" -j"$JOBS" --target vesk-status >/dev/null
mipsel_agent=""
if ((cross)); then
  scripts/router-build.sh mipsel >/dev/null
  mipsel_agent=build-mipsel/vesk-status
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip -o "$work/vesk-status" "$host_build/vesk-status"

python3 scripts/footprint.py "$work/vesk-status" "$host_build/vesk-status" "$mipsel_agent"
