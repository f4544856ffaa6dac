#!/usr/bin/env bash
# Installs what is missing, builds the agent and the tests, and runs them all.
# JOBS sets the parallel jobs (default: the number of processors);
# VESK_WERROR=ON turns warnings into errors (CI sets it).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
scripts/deps.sh build test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_WERROR="${VESK_WERROR:-OFF}" >/dev/null
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS"
