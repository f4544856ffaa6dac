#!/usr/bin/env bash
# Installs what is missing, builds the agent and the tests, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
