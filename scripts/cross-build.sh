#!/usr/bin/env bash
# Builds the agent for 32-bit little-endian MIPS routers: static, stripped,
# size-optimised, at build-mipsel/vesk-status (the unstripped link is kept as
# build-mipsel/vesk-status.full). Installs what is missing first (Debian 12,
# as root or with sudo).
#   scripts/cross-build.sh              the agent only
#   scripts/cross-build.sh all          the agent and the mipsel unit tests
# JOBS sets the parallel compile jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cross

build=build-mipsel
cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mipsel-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DVESK_STATIC=ON -DVESK_TESTS=ON >/dev/null
targets=("$@")
((${#targets[@]})) || targets=(vesk-status)
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"

# A fresh link still has its symbol table: keep that copy as vesk-status.full
# (for symbol sizes), then strip the agent in place.
agent=$build/vesk-status
if [ -f "$agent" ]; then
  if mipsel-linux-gnu-readelf -S "$agent" | grep -q '\.symtab'; then
    cp -p "$agent" "$agent.full"
    mipsel-linux-gnu-strip "$agent"
  fi
  echo "$agent: $(stat -c %s "$agent") bytes, static, stripped, mipsel"
fi
