#!/usr/bin/env bash
# Builds one static target (scripts/router-build.sh) and tests it under its
# emulator (qemu-user; the MIPS CPU model is the FPU-less 24Kc, so one
# hard-float instruction fails the run; x86-64 runs natively).
#   scripts/router-test.sh TARGET          the whole suite: unit tests and
#                                          end-to-end tests, through ctest
#   scripts/router-test.sh TARGET smoke    the agent only: banner, the HTTP
#                                          end-to-end tests (/mtr and the rest),
#                                          full /stat answers on fixture roots
#                                          and /stat over HTTPS
# TARGET: mipsel mips armv7 aarch64 x86_64. JOBS sets the parallel jobs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=$(target_or_usage router-test.sh "${1:-}" "[smoke]") || exit 2
mode=${2:-full}
case "$mode" in full|smoke) ;; *) echo "router-test.sh: unknown mode $mode" >&2; exit 2 ;; esac

if [ "$mode" = full ]; then
  scripts/router-build.sh "$target" all
else
  scripts/router-build.sh "$target"
fi
build=build-$target
sysroot=$(scripts/toolchain.sh "$target")
# The end-to-end scripts put this command in front of the agent's.
VESK_EMULATOR=$(cat "$sysroot/emulator")
export VESK_EMULATOR

# Static for its architecture, and its banner printed under the emulator.
kind=$(file -b "$build/vesk-status")
echo "$build/vesk-status: $kind"
grep -q 'statically linked' <<<"$kind"
# shellcheck disable=SC2086  # the emulator is a command prefix
banner=$($VESK_EMULATOR "$build/vesk-status" -v)
echo "$target under '${VESK_EMULATOR:-native}': $banner"

if [ "$mode" = full ]; then
  ctest --test-dir "$build" --output-on-failure -j"$JOBS"
else
  for t in test_http test_stat; do
    python3 "tests/e2e/$t.py" --binary "$build/vesk-status"
  done
  # HTTPS with an ECDSA and an RSA certificate, checked by the client.
  python3 tests/e2e/test_tls.py --binary "$build/vesk-status" \
    Https.test_stat_and_a_wrong_key_over_verified_tls Https.test_plain_http_on_the_https_port
fi
