#!/usr/bin/env bash
# Builds, once, the static cross tool chain of one target and prints its
# sysroot. clang-14 and lld-14 come from Debian's binary packages; the rest is
# built from Debian's source packages into the sysroot: musl (the C library),
# compiler-rt's builtins (soft-float arithmetic and 64-bit atomics in place of
# libgcc), LLVM's libunwind, libc++abi and libc++, and libyaml. GoogleTest is
# a layer of its own (scripts/gtest-library.sh), built only for the targets
# that run the unit tests.
#
#   scripts/toolchain.sh TARGET        TARGET: mipsel mips armv7 aarch64 x86_64
#   scripts/toolchain.sh TARGET --cached   builds nothing; status 0 when built
#
# The sysroot lives outside the clone, in
# ${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}/sysroot/<target>-<key>,
# the key being what the sysroot is built from: the recipe's revision, the
# source versions, the target's flags, the build options below, and the
# installed compiler and linker. A change of any of them builds a new
# sysroot; an edit of this script that changes none of them (a comment, a
# tidy) reuses the old one at once. Raise recipe_revision when a build step
# changes in a way the options do not show. Sources come from
# scripts/debian-fetch.sh and are kept in the same cache. JOBS sets the
# parallel compile jobs (default: the number of processors).
#
# Measured on a 2-core machine shared with other builds: fetching the
# sources about 15 s (140 MB, once for all targets); each target 5 to 15
# minutes with the load (musl more than half, most of it clang's start-up
# for its 1,400 small files, one compiler process each; the runtimes 2 to 5
# minutes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
here=$VESK_ROOT

target=${1:?usage: scripts/toolchain.sh mipsel|mips|armv7|aarch64|x86_64 [--cached]}
# Per target: clang triple, code generation flags, the GNU triple Debian's
# kernel headers for it are filed under, the CMake processor name, the
# emulator that runs the target's programs here (the MIPS CPU model has no
# FPU, so any hard-float instruction kills the program). armv7 is compiled
# to Thumb-2 (about half the size of ARM code) for the ARMv7 hard-float
# baseline, VFPv3-D16.
case "$target" in
  mipsel) triple=mipsel-linux-musl; cflags="-march=mips32r2 -msoft-float"
          gnu=mipsel-linux-gnu; processor=mipsel; emulator="qemu-mipsel -cpu 24Kc" ;;
  mips)   triple=mips-linux-musl; cflags="-march=mips32r2 -msoft-float"
          gnu=mips-linux-gnu; processor=mips; emulator="qemu-mips -cpu 24Kc" ;;
  armv7)  triple=armv7-linux-musleabihf; cflags="-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16 -mthumb"
          gnu=arm-linux-gnueabihf; processor=armv7; emulator="qemu-arm -cpu cortex-a7" ;;
  aarch64) triple=aarch64-linux-musl; cflags=""
          gnu=aarch64-linux-gnu; processor=aarch64; emulator="qemu-aarch64 -cpu cortex-a53" ;;
  x86_64) triple=x86_64-linux-musl; cflags=""
          gnu=x86_64-linux-gnu; processor=x86_64; emulator="" ;;
  *) echo "toolchain.sh: unknown target $target (mipsel mips armv7 aarch64 x86_64)" >&2; exit 2 ;;
esac

# Debian bookworm's source packages. A newer Debian revision changes the key
# and so rebuilds every sysroot.
musl_version=1.2.3-1
libyaml_version=0.2.5-1
llvm_version=1:14.0.6-12
# What the build steps below make, beside the versions and flags.
recipe_revision=1
builtins_options=(-DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON -DCOMPILER_RT_EXCLUDE_ATOMIC_BUILTIN=OFF
  -DCOMPILER_RT_BAREMETAL_BUILD=OFF -DLLVM_ENABLE_PER_TARGET_RUNTIME_DIR=OFF)
# Static only, on compiler-rt, libc++abi merged into libc++.a. The
# compile-only checks find musl's __cxa_thread_atexit_impl although musl has
# none.
runtimes_options=(-DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx"
  -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF
  -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_INCLUDE_TESTS=OFF
  -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON
  -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON -DLIBCXXABI_HAS_CXA_THREAD_ATEXIT_IMPL=OFF
  -DLIBCXXABI_INCLUDE_TESTS=OFF
  -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_HAS_MUSL_LIBC=ON -DLIBCXX_USE_COMPILER_RT=ON
  -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON
  -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF
  -DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF -DLIBCXX_ENABLE_DEBUG_MODE_SUPPORT=OFF)
libyaml_options=(-DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
jobs=$JOBS

"$here/scripts/deps.sh" router >&2

cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}
mkdir -p "$cache"

key=$( { echo "$recipe_revision $musl_version $libyaml_version $llvm_version"
         echo "$triple $cflags $gnu $processor $emulator"
         echo "${builtins_options[*]} ${runtimes_options[*]} ${libyaml_options[*]}"
         clang-14 --version; ld.lld-14 --version; } | sha256sum | cut -c1-16)
sysroot=$cache/sysroot/$target-$key
if [ -f "$sysroot/.complete" ]; then
  echo "$sysroot"
  exit 0
fi
# --cached: only say (by the status) whether it is built already.
[ "${2:-}" = --cached ] && exit 1

# One builder per target at a time; the sources are shared by all targets.
exec 9>"$cache/.lock-$target"
flock 9
if [ -f "$sysroot/.complete" ]; then
  echo "$sysroot"
  exit 0
fi
log() { echo "toolchain.sh [$target]: $*" >&2; }
started=$SECONDS

# --- Sources: fetched and unpacked once for every target.
fetch_sources() {
  local src=$cache/sources
  exec 8>"$cache/.lock-sources"
  flock 8
  local stamp=$src/.complete-$(echo "$musl_version $libyaml_version $llvm_version" | sha256sum | cut -c1-16)
  if [ -f "$stamp" ]; then exec 8>&-; return; fi
  log "fetching Debian sources (musl $musl_version, libyaml $libyaml_version, llvm-toolchain-14 $llvm_version)"
  rm -rf "$src"
  "$here/scripts/debian-fetch.sh" source-files "$src" "musl=$musl_version" "libyaml=$libyaml_version" \
    "llvm-toolchain-14=$llvm_version"
  "$here/scripts/debian-fetch.sh" binary "$src" all linux-libc-dev-mipsel-cross linux-libc-dev-mips-cross \
    linux-libc-dev-armhf-cross linux-libc-dev-arm64-cross linux-libc-dev-amd64-cross

  tar xzf "$src"/musl_*.orig.tar.gz -C "$src"
  tar xzf "$src"/libyaml_*.orig.tar.gz -C "$src"
  # Only the runtimes, compiler-rt and the shared CMake files of the LLVM
  # tree (the whole tree is over 1 GB unpacked), with Debian's patches to
  # them applied. A patch is applied when every file it touches was
  # unpacked; the others concern clang, LLVM and the tools, which are
  # not built here.
  local llvm=$src/llvm top=${llvm_version#*:}
  top=llvm-toolchain-14_${top%-*}
  mkdir -p "$llvm"
  tar xJf "$src"/llvm-toolchain-14_*.orig.tar.xz -C "$llvm" --strip-components=1 \
    --exclude='*/test' --exclude='*/docs' --exclude='*/benchmarks' \
    "$top"/cmake "$top"/compiler-rt "$top"/libunwind "$top"/libcxxabi "$top"/libcxx \
    "$top"/runtimes "$top"/llvm/cmake "$top"/llvm/utils/llvm-lit
  tar xJf "$src"/llvm-toolchain-14_*.debian.tar.xz -C "$llvm"
  local patch files
  while read -r patch; do
    case "$patch" in ''|'#'*) continue ;; esac
    files=$(sed -n 's#^+++ [^/]*/\([^[:space:]]*\).*#\1#p' "$llvm/debian/patches/$patch")
    if [ -n "$files" ] && ! grep -qvE '^(cmake|compiler-rt|libunwind|libcxxabi|libcxx|runtimes|llvm/cmake)/' <<<"$files" &&
       ! grep -qE '/(test|docs|benchmarks)/' <<<"$files"; then
      patch -d "$llvm" -p1 -s --no-backup-if-mismatch <"$llvm/debian/patches/$patch"
    fi
  done <"$llvm/debian/patches/series"

  local deb
  for deb in "$src"/linux-libc-dev-*-cross_*.deb; do dpkg-deb -x "$deb" "$src/kernel"; done
  touch "$stamp"
  exec 8>&-
}
fetch_sources
src=$cache/sources
llvm=$src/llvm

rm -rf "$cache/sysroot/$target"-* "$cache/build/$target"
build=$cache/build/$target
mkdir -p "$sysroot/bin" "$sysroot/usr/include" "$sysroot/usr/lib" "$build"

# --- Compiler wrappers: every program of the target is compiled with these
# (the bootstrap below and the agent's build). --gcc-toolchain at the sysroot
# keeps clang from picking up an installed GCC cross tool chain and its glibc;
# the resource folder holds clang's own headers and the builtins and crt
# objects built below. Everything is linked statically.
resource=$sysroot/clang
mkdir -p "$resource/lib/linux"
ln -s "$(clang-14 -print-resource-dir)/include" "$resource/include"
common="--target=$triple $cflags --sysroot=$sysroot --gcc-toolchain=$sysroot -resource-dir=$resource \
-rtlib=compiler-rt -unwindlib=libunwind -fuse-ld=lld -static -Qunused-arguments"
cat >"$sysroot/bin/cc" <<EOF
#!/bin/sh
exec clang-14 $common "\$@"
EOF
cat >"$sysroot/bin/c++" <<EOF
#!/bin/sh
exec clang++-14 $common -stdlib=libc++ -nostdinc++ -isystem $sysroot/usr/include/c++/v1 "\$@"
EOF
chmod +x "$sysroot/bin/cc" "$sysroot/bin/c++"

# What the agent's CMake tool chain file (cmake/router-toolchain.cmake) reads.
cat >"$sysroot/target.cmake" <<EOF
set(VESK_TARGET $target)
set(VESK_TRIPLE $triple)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(VESK_EMULATOR "$emulator")
EOF
echo "$emulator" >"$sysroot/emulator"

# The CMake tool chain of the bootstrap. Nothing can be linked before the
# runtimes exist, so CMake's checks only compile.
cat >"$sysroot/bootstrap.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $sysroot/bin/cc)
set(CMAKE_CXX_COMPILER $sysroot/bin/c++)
set(CMAKE_ASM_COMPILER $sysroot/bin/cc)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_C_COMPILER_TARGET $triple)
set(CMAKE_CXX_COMPILER_TARGET $triple)
set(CMAKE_ASM_COMPILER_TARGET $triple)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cmake_build() {  # source folder, build folder, CMake options...
  local s=$1 b=$2
  shift 2
  cmake -S "$s" -B "$b" -Wno-dev --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$sysroot/bootstrap.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$sysroot/usr" "$@" >"$b.log" 2>&1 ||
    { tail -40 "$b.log" >&2; exit 1; }
  cmake --build "$b" -j"$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
    { tail -40 "$b.log" >&2; exit 1; }
}

# --- Kernel headers (libc++ and the agent include some), from Debian's
# cross header package of the target's architecture.
cp -a "$src/kernel/usr/$gnu/include/." "$sysroot/usr/include/"

# --- musl, static only.
log "musl"
step=$SECONDS
mkdir -p "$build/musl"
(cd "$build/musl" &&
 "$src"/musl-*/configure --prefix=/usr --target="$triple" --disable-shared \
   CC="clang-14 --target=$triple $cflags" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 >"$build/musl.log" 2>&1 &&
 make -j"$jobs" >>"$build/musl.log" 2>&1 &&
 make install DESTDIR="$sysroot" >>"$build/musl.log" 2>&1) || { tail -40 "$build/musl.log" >&2; exit 1; }
log "musl done in $((SECONDS - step)) s"

# --- compiler-rt: the builtins, and the crtbegin/crtend objects that LLVM 14
# builds for no MIPS target (they give C++ its __dso_handle); built here the
# same way for every target.
log "compiler-rt builtins"
step=$SECONDS
cmake_build "$llvm/compiler-rt/lib/builtins" "$build/builtins" "${builtins_options[@]}" \
  -DCOMPILER_RT_INSTALL_PATH="$resource"
for crt in crtbegin crtend; do
  "$sysroot/bin/cc" -c -Os -std=c11 -fPIC -DCRT_HAS_INITFINI_ARRAY \
    "$llvm/compiler-rt/lib/crt/$crt.c" -o "$build/$crt.o"
done
builtins=$(ls "$resource"/lib/linux/libclang_rt.builtins-*.a)
arch=${builtins##*/libclang_rt.builtins-}
arch=${arch%.a}
cp "$build/crtbegin.o" "$resource/lib/linux/clang_rt.crtbegin-$arch.o"
cp "$build/crtend.o" "$resource/lib/linux/clang_rt.crtend-$arch.o"
log "builtins done in $((SECONDS - step)) s"

# --- libunwind, libc++abi, libc++.
log "libunwind, libc++abi, libc++"
step=$SECONDS
cmake_build "$llvm/runtimes" "$build/runtimes" "${runtimes_options[@]}"
log "runtimes done in $((SECONDS - step)) s"

# --- libyaml, now that programs can be linked.
log "libyaml"
step=$SECONDS
cmake_build "$src/libyaml-0.2.5" "$build/libyaml" "${libyaml_options[@]}"
log "libyaml done in $((SECONDS - step)) s"

# Licence texts of what is linked into the agent, for the release archives.
mkdir -p "$sysroot/licenses"
cp "$src"/musl-*/COPYRIGHT "$sysroot/licenses/musl-COPYRIGHT"
cp "$src/libyaml-0.2.5/License" "$sysroot/licenses/libyaml-License"
cp "$llvm/libcxx/LICENSE.TXT" "$sysroot/licenses/llvm-runtimes-LICENSE.TXT"

rm -rf "$build"
touch "$sysroot/.complete"
log "sysroot ready in $((SECONDS - started)) s: $sysroot"
echo "$sysroot"
