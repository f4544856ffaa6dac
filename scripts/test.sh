#!/usr/bin/env bash
# Installs what is missing, builds the agent and the tests, and runs them all.
# JOBS sets the parallel jobs (default: the number of processors); warnings
# are errors unless VESK_WERROR=OFF.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
scripts/deps.sh build test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_WERROR="${VESK_WERROR:-ON}" >/dev/null
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS"
