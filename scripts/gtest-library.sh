#!/usr/bin/env bash
# Builds, once, GoogleTest (the sources of Debian's googletest package) for
# one static target, on that target's sysroot (scripts/toolchain.sh), and
# prints its prefix. Only the targets that run the unit tests need it
# (scripts/router-build.sh TARGET all); a layer of its own, so that the
# sysroots do not wait for it and a new googletest rebuilds only this.
#
#   scripts/gtest-library.sh TARGET        TARGET: mipsel mips armv7 aarch64 x86_64
#
# It lives in ${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}/gtest/<target>-<key>,
# the key being the googletest package's version, the build options and the
# sysroot (whose folder name carries its own key). About a minute a target.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=$(target_or_usage gtest-library.sh "${1:-}") || exit 2

sysroot=$(scripts/toolchain.sh "$target")
options=(-DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON)
cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}
key=$( { dpkg-query -W -f='${Version}\n' googletest; echo "${options[*]} $sysroot"; } | sha256sum | cut -c1-16)
prefix=$cache/gtest/$target-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/gtest"
exec 9>"$cache/gtest/.lock-$target"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
started=$SECONDS
rm -rf "$cache/gtest/$target"-*
build=$cache/build/gtest-$target
rm -rf "$build"
mkdir -p "$build"
# Installed under usr/, so that the prefix is a root that the agent's CMake
# tool chain file searches like the sysroot.
{ cmake -S /usr/src/googletest -B "$build" -Wno-dev --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$sysroot/bootstrap.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_INSTALL_PREFIX="$prefix/usr" "${options[@]}" &&
  cmake --build "$build" -j"$JOBS" && cmake --install "$build"; } >"$build.log" 2>&1 ||
  { tail -40 "$build.log" >&2; exit 1; }
rm -rf "$build" "$build.log"
touch "$prefix/.complete"
echo "gtest-library.sh [$target]: ready in $((SECONDS - started)) s: $prefix" >&2
echo "$prefix"
