# Shared by the shell scripts; sourced, never run:
#   . "$(dirname "$0")/lib.sh"          (from .ci/: "$(dirname "$0")/../scripts/lib.sh")
# It puts the shell at the root of the clone and sets
#   VESK_ROOT      that root, absolute
#   VESK_CALLER    the folder the script was started from (for paths the
#                  caller gave, such as FUZZ_WORK)
#   JOBS           the parallel jobs of builds and tests: the caller's JOBS,
#                  else the number of processors (exported)
#   VESK_TARGETS   the static targets, in release order
# and gives the functions below. A script started with -h or --help prints
# its opening comment and ends there.

case "${1:-}" in
  -h|--help)
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0 ;;
esac

VESK_CALLER=$PWD
VESK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$VESK_ROOT"
export JOBS=${JOBS:-$(nproc)}
VESK_TARGETS=(mipsel mips armv7 aarch64 x86_64)

# is_target NAME: whether NAME is one of VESK_TARGETS.
is_target() {
  local t
  for t in "${VESK_TARGETS[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

# target_or_usage SCRIPT NAME [MORE]: NAME when it is a target, else the
# script's usage line on standard error and status 2 (MORE: the arguments
# after the target in that line).
target_or_usage() {
  if [ -n "${2:-}" ] && is_target "$2"; then
    echo "$2"
    return 0
  fi
  local IFS='|'
  echo "usage: scripts/$1 ${VESK_TARGETS[*]}${3:+ $3}" >&2
  return 2
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import harness; print(harness.free_port())' \
    "$VESK_ROOT/tests/e2e"
}

# http_get URL BODY_FILE [SECONDS]: one GET; prints the status code (0 when
# no answer came within SECONDS, default 5) and writes the body to BODY_FILE.
http_get() {
  python3 "$VESK_ROOT/scripts/http-get.py" "$@"
}

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until
# it succeeds or SECONDS have passed; fails in the second case.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# archive_unit: the systemd unit of the release archives on standard
# output, the Debian package's unit for the binary in /usr/local/bin.
archive_unit() {
  sed -e 's#@VESK_BINARY@#/usr/local/bin/vesk-status#g' -e 's#@VESK_CONFIG@#/etc/vesk-status/config.yaml#g' \
    "$VESK_ROOT/packaging/vesk-status.service.in"
}
