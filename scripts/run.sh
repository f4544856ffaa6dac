#!/usr/bin/env bash
# Installs what is missing, builds the release agent and runs it with the
# arguments given, which are the agent's own:
#   scripts/run.sh -key secret -port 8080 -listen 127.0.0.1
#   scripts/run.sh -h                 the agent's options
set -euo pipefail
agent_args=("$@")
set --  # the arguments are the agent's, not this script's
. "$(dirname "$0")/lib.sh"
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build build -j"$JOBS" --target vesk-status
exec build/vesk-status "${agent_args[@]}"
