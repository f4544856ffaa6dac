#!/usr/bin/env bash
# Builds, once, the TLS library (wolfSSL, from Debian's source package with
# Debian's patches) for one static target, on that target's sysroot
# (scripts/toolchain.sh), and prints its prefix (include/, lib/libwolfssl.a,
# licenses/).
#
#   scripts/tls-library.sh TARGET        TARGET: mipsel mips armv7 aarch64 x86_64
#
# A layer of its own beside the sysroot, so that changing it never rebuilds
# the sysroots: ${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}/tls/<target>-<key>,
# the key being what it is built from: the recipe's revision, the library's
# configuration (scripts/wolfssl/user_settings.h), the compile flags, the
# Debian source version and the sysroot (whose folder name carries its own
# key). Raise recipe_revision when a build step below changes in a way the
# flags do not show. The configuration is
# wolfSSL's "user settings" header rather than its configure options: it
# says in one place what is in, and needs no autotools. VESK_TLS_DEFINES
# adds compiler definitions for measurements (bench/tls_libraries.sh), and
# so a different key. JOBS sets the parallel compile jobs.
#
# Measured on a 2-core machine shared with other builds: 20 to 40 s a
# target with JOBS=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=$(target_or_usage tls-library.sh "${1:-}") || exit 2

# Debian bookworm's source package, security updates included.
wolfssl_version=5.5.4-2+deb12u3
recipe_revision=1

sysroot=$(scripts/toolchain.sh "$target")
settings=$VESK_ROOT/scripts/wolfssl/user_settings.h
defines=${VESK_TLS_DEFINES:-}
cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}
compile_flags="-Os -ffunction-sections -fdata-sections -DWOLFSSL_USER_SETTINGS"
key=$( { cat "$settings"; echo "$recipe_revision $wolfssl_version $sysroot $compile_flags $defines"; } |
       sha256sum | cut -c1-16)
# Measurement variants live beside the agent's build, under a name of their own.
name=$target
[ -z "$defines" ] || name=variant-$target
prefix=$cache/tls/$name-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/tls"
exec 9>"$cache/tls/.lock-$target"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
log() { echo "tls-library.sh [$target]: $*" >&2; }
started=$SECONDS

src=$(scripts/debian-fetch.sh source "$cache/tls-sources" "wolfssl=$wolfssl_version")
build=$cache/build/tls-$target-$key
# An earlier build of the agent's library for this target is stale now.
[ -n "$defines" ] || rm -rf "$cache/tls/$target"-*
rm -rf "$prefix" "$build"
mkdir -p "$prefix/include/wolfssl" "$prefix/lib" "$build"

# The settings header is found by the library's own sources and by the
# agent's (through wolfssl/options.h, which the agent includes first, as
# Debian's package requires).
cp "$settings" "$prefix/include/user_settings.h"
log "wolfSSL $wolfssl_version"
# Every C source of the library is compiled: its guards leave out what the
# settings exclude (which also keeps this list from going stale). Left out:
# the files that others include rather than being compiled alone, and the
# ports to other systems.
included_elsewhere='^(src/(bio|conf|pk|ssl_misc|x509|x509_str)|wolfcrypt/src/(evp|misc))\.c$'
(cd "$src" && ls src/*.c wolfcrypt/src/*.c) | grep -Ev "$included_elsewhere" >"$build/sources"
mkdir -p "$build/obj"
export sysroot src build
export cflags="$compile_flags -I$prefix/include -I$src \
-ffile-prefix-map=$src=/wolfssl $defines"
sed 's#/#_#g; s#\.c$##' "$build/sources" | paste "$build/sources" - |
  xargs -P "$JOBS" -L1 sh -c '"$sysroot/bin/cc" $cflags -c "$src/$1" -o "$build/obj/$2.o"' sh \
  >"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }

llvm-ar-14 rcsD "$prefix/lib/libwolfssl.a" "$build"/obj/*.o
# The MIPS targets have no FPU: the library's math must be integer-only,
# neither FPU instructions nor calls to the soft-float routines.
case "$target" in
  mips|mipsel)
    fpu=$(llvm-objdump-14 -d "$prefix/lib/libwolfssl.a" |
          grep -cE '\s(lwc1|swc1|ldc1|sdc1|mtc1|mfc1|mthc1|(add|sub|mul|div|mov|neg|abs|sqrt)\.[sd]|cvt\.)\s' || true)
    soft=$(llvm-nm-14 -u "$prefix/lib/libwolfssl.a" 2>/dev/null |
           grep -cE '__(add|sub|mul|div|fix|float|extend|trunc|cmp|eq|ne|lt|le|gt|ge|un)[a-z]*[sd]f[0-9]?$' || true)
    if [ "$fpu" != 0 ] || [ "$soft" != 0 ]; then
      log "floating point in the library ($fpu FPU instructions, $soft soft-float calls)"
      exit 1
    fi ;;
esac
(cd "$src" && find wolfssl -name '*.h' -exec install -D -m 0644 {} "$prefix/include/{}" \;)
cat >"$prefix/include/wolfssl/options.h" <<'OPTIONS'
/* The static builds' wolfSSL is configured by user_settings.h. */
#ifndef WOLFSSL_USER_SETTINGS
#define WOLFSSL_USER_SETTINGS
#endif
OPTIONS

mkdir -p "$prefix/licenses"
cp "$src/COPYING" "$prefix/licenses/wolfssl-COPYING"
cp "$src/debian/copyright" "$prefix/licenses/wolfssl-copyright"

rm -rf "$build" "$build.log"
touch "$prefix/.complete"
log "ready in $((SECONDS - started)) s: $prefix"
echo "$prefix"
