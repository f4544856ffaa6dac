#!/usr/bin/env bash
# Sanitizer runs. build-asan: the unit tests and the agent with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the whole ctest suite (unit + e2e).
# build-tsan: ThreadSanitizer, then the concurrency tests: the simultaneous
# first virtualization detection, many concurrent /stat and keyed /mtr
# requests against the agent (tests/e2e/soak.py --concurrency), the server's
# slots and limits in process, the handshake steps and shared runs, the
# hostile clients (tests/e2e/test_hostile.py, test_fair_slots.py,
# test_lockout.py) and HTTPS (test_tls.py). Any report fails the run.
# Usage: scripts/sanitize.sh [asan] [tsan]   (default: both)
# Warnings do not stop these builds (the sanitizers' instrumentation makes
# g++ see maybe-uninitialized values the plain build does not).
# JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail

. "$(dirname "$0")/lib.sh"
root=$VESK_ROOT
jobs=$JOBS
parts=("$@")
((${#parts[@]})) || parts=(asan tsan)

"$root/scripts/deps.sh" test

# Every report ends the process with a failure status; leaks are reports too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for part in "${parts[@]}"; do
  start=$(date +%s)
  case "$part" in
    asan)
      build="$root/build-asan"
      # g++ 12 with -fsanitize=address reports a maybe-uninitialized optional
      # inside Beast's parser headers that plain builds do not: silenced here only.
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=ON \
        -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized -DVESK_WERROR=OFF >/dev/null
      cmake --build "$build" -j"$jobs"
      (cd "$build" && ctest --output-on-failure -j"$jobs")
      ;;
    tsan)
      build="$root/build-tsan"
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TSAN=ON -DVESK_WERROR=OFF >/dev/null
      cmake --build "$build" -j"$jobs" --target vesk-status hoststats_tests httpkit_tests core_tests stat_tests
      # The kernel's wide mmap randomisation can break ThreadSanitizer's
      # shadow layout; setarch -R runs the binaries without it.
      norand=()
      if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
        norand=(setarch "$(uname -m)" -R)
      fi
      "${norand[@]}" "$build/hoststats_tests" --gtest_filter='Virtualization*'
      # A pool thread that has ended is joined by the next one to end or
      # start, so the last one may still be unjoined when a test ends.
      TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "${norand[@]}" "$build/core_tests" \
        --gtest_filter='ThreadPool*:SharedRun*'
      TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "${norand[@]}" "$build/stat_tests" \
        --gtest_filter='BoundedUsage*'
      TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "${norand[@]}" "$build/httpkit_tests" \
        --gtest_filter='ServerLimitsInProcess*:ConnectionSlots*:HandshakeSteps*'
      VESK_EMULATOR="${norand[*]}" python3 "$root/tests/e2e/soak.py" --binary "$build/vesk-status" \
        --concurrency
      VESK_EMULATOR="${norand[*]}" VESK_SANITIZED=1 python3 "$root/tests/e2e/test_hostile.py" \
        --binary "$build/vesk-status"
      VESK_EMULATOR="${norand[*]}" VESK_SANITIZED=1 python3 "$root/tests/e2e/test_fair_slots.py" \
        --binary "$build/vesk-status"
      VESK_EMULATOR="${norand[*]}" VESK_SANITIZED=1 python3 "$root/tests/e2e/test_lockout.py" \
        --binary "$build/vesk-status"
      VESK_EMULATOR="${norand[*]}" VESK_SANITIZED=1 python3 "$root/tests/e2e/test_tls.py" \
        --binary "$build/vesk-status"
      ;;
    *) echo "sanitize.sh: unknown part $part" >&2; exit 2 ;;
  esac
  echo "sanitize: $part passed in $(( $(date +%s) - start )) s"
done
