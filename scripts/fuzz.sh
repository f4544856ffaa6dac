#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) in build-fuzz and runs
# each for the given seconds from its seeds: fuzz/corpus/<target>/ and the
# fixture files fuzz/fixture_seeds.txt names. Fails on any crash, leak,
# sanitizer report or timeout.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   JOBS=2        build with, and run that many targets at once (default: the
#                 number of processors)
#   FUZZ_WORK=dir keep the grown corpora and findings there (default: a temp dir)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
root=$VESK_ROOT
build="$root/build-fuzz"
seconds=${1:-20}
shift || true
jobs=$JOBS

"$root/scripts/deps.sh" fuzz
# Warnings do not stop this build: the instrumentation is not what the plain
# builds check.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_WERROR=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j"$jobs"

work=${FUZZ_WORK:-}
[ -z "$work" ] || work=$(cd "$VESK_CALLER" && realpath -m "$work")
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# Longest input per target: a little above the largest real file or head.
max_len() {
  case "$1" in
    options) echo 512 ;;
    request) echo 2048 ;;
    mounts|meminfo|json|yaml_config) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi

# Runs one target; its log goes to $work/<target>.log.
run_one() {
  local t=$1 corpus="$work/corpus/$1" findings="$work/findings/$1"
  mkdir -p "$corpus" "$findings"
  [ -d "$root/fuzz/corpus/$t" ] && cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  # Seeds taken from the fixture files (fuzz/fixture_seeds.txt).
  local target file
  while read -r target file; do
    if [ "$target" = "$t" ]; then cp "$root/tests/fixtures/$file" "$corpus/fixture_${file//\//_}"; fi
  done < <(grep -v -e '^#' -e '^$' "$root/fuzz/fixture_seeds.txt")
  # UBSan reports abort (the libraries are built with -fno-sanitize-recover);
  # leaks are checked at the end of every run.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$work/$t.log" 2>&1
}

failed=()
summary() {
  local t=$1 status=$2 log="$work/$1.log" last
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/ +/ /g' || true)
  local runs
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  printf '%-12s %s execs=%s %s\n' "$t" "$status" "${runs:-?}" "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
}

pids=(); names=()
wait_one() {
  local pid=${pids[0]} t=${names[0]}
  pids=("${pids[@]:1}"); names=("${names[@]:1}")
  if wait "$pid"; then summary "$t" ok; else summary "$t" FAILED; failed+=("$t"); tail -40 "$work/$t.log"; fi
}
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!); names+=("$t")
  ((${#pids[@]} < jobs)) || wait_one
done
while ((${#pids[@]})); do wait_one; done

if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]} (inputs under $work/findings)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no findings"
