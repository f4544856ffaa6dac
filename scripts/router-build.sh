#!/usr/bin/env bash
# Builds the static agent for one target with its cached tool chain
# (scripts/toolchain.sh, which builds the sysroot the first time), TLS
# library (scripts/tls-library.sh, likewise) and, for the tests,
# GoogleTest (scripts/gtest-library.sh): stripped,
# size-optimised, at build-<target>/vesk-status; the unstripped link is kept
# as build-<target>/vesk-status.full (for symbol sizes).
#   scripts/router-build.sh TARGET           the agent only
#   scripts/router-build.sh TARGET all       the agent and the unit tests
# TARGET: mipsel mips armv7 aarch64 x86_64. JOBS sets the parallel compile
# jobs (default: the number of processors); warnings are errors unless
# VESK_WERROR=OFF.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=$(target_or_usage router-build.sh "${1:-}" "[all]") || exit 2
shift
sysroot=$(scripts/toolchain.sh "$target")
tls=$(scripts/tls-library.sh "$target")

build=build-$target
tests=OFF
gtest=""
targets=(vesk-status)
if [ "${1:-}" = all ]; then
  tests=ON
  targets=(all)
  gtest=$(scripts/gtest-library.sh "$target")
fi
cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/router-toolchain.cmake" \
  -DVESK_SYSROOT="$sysroot" -DVESK_GTEST_PREFIX="$gtest" -DVESK_TLS_PREFIX="$tls" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DVESK_STATIC=ON -DVESK_TESTS=$tests \
  -DVESK_WERROR="${VESK_WERROR:-ON}" >/dev/null
cmake --build "$build" -j"$JOBS" --target "${targets[@]}"

# A fresh link still has its symbol table: keep that copy as vesk-status.full,
# then strip the agent in place.
agent=$build/vesk-status
sections=$(llvm-readelf-14 -S "$agent")
if grep -q '\.symtab' <<<"$sections"; then
  cp -p "$agent" "$agent.full"
  llvm-strip-14 "$agent"
fi
echo "$agent: $(stat -c %s "$agent") bytes, static, stripped, $target" >&2
