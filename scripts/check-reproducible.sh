#!/usr/bin/env bash
# Shows that a release rebuilds to the same bytes: builds the release files
# of one target (scripts/release.sh) twice, from two copies of one commit in
# two folders of different names and depths, and compares the stripped
# binary, the archive, the OpenWrt package and SHA256SUMS byte for byte.
# Uncommitted changes are not in the copies.
#   scripts/check-reproducible.sh [TARGET [COMMIT]]   default: mipsel HEAD
#   scripts/check-reproducible.sh TARGET --against-clone
#       one copy only, compared with the release scripts/release.sh TARGET
#       has just made in this clone (CI: one build instead of two); the
#       clone must have no uncommitted changes
# The tool chain is the cached one of scripts/toolchain.sh (built the first
# time). JOBS sets the parallel jobs. Ends with status 1 when a file
# differs, showing the texts of the binaries that differ.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=$(target_or_usage check-reproducible.sh "${1:-mipsel}" "[COMMIT|--against-clone]") || exit 2
against_clone=0
if [ "${2:-}" = --against-clone ]; then
  against_clone=1
  set -- "$1"
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "check-reproducible: --against-clone needs a clone without uncommitted changes" >&2
    exit 2
  fi
  [ -f "dist/SHA256SUMS" ] && [ -x "build-$target/vesk-status" ] ||
    { echo "check-reproducible: no release of $target in this clone: run scripts/release.sh $target" >&2; exit 2; }
fi
rev=$(git rev-parse --verify "${2:-HEAD}^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${2:-}" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: uncommitted changes are left out: HEAD is built" >&2
fi
# release.sh stamps the archives with the commit's time; the copies have no
# history to read it from.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$rev")
export SOURCE_DATE_EPOCH
# Every copy runs the compiler itself: objects from the compiler cache would
# be the first build's, and prove nothing about the second.
export CCACHE_DISABLE=1

copies=("$work/one/vesk-status" "$work/another-place/deeper/src")
((against_clone)) && copies=("$work/another-place/deeper/src")
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  git archive "$rev" | tar -x -C "$copy"
  echo "check-reproducible: release of $target at ${rev:0:12} in $copy" >&2
  "$copy/scripts/release.sh" "$target" >/dev/null
done

if ((against_clone)); then
  a=$VESK_ROOT b=${copies[0]}
else
  a=${copies[0]} b=${copies[1]}
fi
files=("build-$target/vesk-status")
for f in "$b"/dist/*.tar.gz "$b"/dist/*.ipk; do files+=("dist/${f##*/}"); done
differing=0
if ((against_clone)); then
  # The clone's release may hold other targets too: the copy's sums must be
  # among its sums.
  if grep -vxFf "$a/dist/SHA256SUMS" "$b/dist/SHA256SUMS" >/dev/null; then
    echo "DIFFERENT: dist/SHA256SUMS (the copy's lines are not all the clone's)"
    differing=$((differing + 1))
  else
    echo "same: dist/SHA256SUMS lines of $target"
  fi
else
  files+=(dist/SHA256SUMS)
fi
for f in "${files[@]}"; do
  if cmp -s "$a/$f" "$b/$f"; then
    echo "same: $f $(sha256sum <"$a/$f" | cut -c1-16)"
  else
    echo "DIFFERENT: $f"
    differing=$((differing + 1))
  fi
done
if ! cmp -s "$a/build-$target/vesk-status" "$b/build-$target/vesk-status"; then
  echo "texts that differ between the two binaries:"
  diff <(strings -n 8 "$a/build-$target/vesk-status") <(strings -n 8 "$b/build-$target/vesk-status") | head -20 || true
fi
if ((differing)); then
  echo "check-reproducible: $differing of $((${#files[@]} + against_clone)) files differ for $target" >&2
  exit 1
fi
echo "check-reproducible: $((${#files[@]} + against_clone)) files identical for $target, built in two folders"
((against_clone)) && echo "check-reproducible: (this clone's release and a copy's)"
exit 0
