#!/usr/bin/env bash
# Installs what is missing, builds the release agent and runs it with the
# arguments given: scripts/run.sh -key secret -port 8080
set -euo pipefail
. "$(dirname "$0")/lib.sh"
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build build -j"$JOBS" --target vesk-status
exec build/vesk-status "$@"
