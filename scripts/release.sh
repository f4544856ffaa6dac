#!/usr/bin/env bash
# Builds the static agent for every target (scripts/router-build.sh) and
# writes the release files to dist/:
#   vesk-status-<version>-linux-<arch>.tar.gz   arch: mipsel mips armv7 aarch64 x86_64
#       the binary, the example configuration, the procd script, a README
#       and the licence texts of what is linked in (musl, LLVM's runtimes,
#       libyaml, wolfSSL)
#   vesk-status_<version>-1_<openwrt-arch>.ipk  an OpenWrt package per target:
#       /usr/bin/vesk-status, /etc/init.d/vesk-status and the configuration
#       /etc/vesk-status/config.yaml as a conffile
#   SHA256SUMS
# then checks them (scripts/check-release.py). Releases are reproducible:
# the binary names no folder of the machine that built it (CMakeLists.txt),
# and the archives have fixed owners and modes, sorted names and the time of
# the last commit; scripts/check-reproducible.sh shows it.
#   scripts/release.sh [TARGET...]    default: all five
set -euo pipefail
. "$(dirname "$0")/lib.sh"
targets=("$@")
((${#targets[@]})) || targets=("${VESK_TARGETS[@]}")
for target in "${targets[@]}"; do
  target_or_usage release.sh "$target" "..." >/dev/null || exit 2
done

version=$(sed -n 's/^project(vesk-status VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
release=1
# Folders made here get the same mode whatever the caller's umask.
umask 022
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

openwrt_arch() {
  case "$1" in
    mipsel) echo mipsel_24kc ;;
    mips) echo mips_24kc ;;
    armv7) echo arm_cortex-a7_neon-vfpv4 ;;
    aarch64) echo aarch64_cortex-a53 ;;
    x86_64) echo x86_64 ;;
  esac
}

# A gzip'd tar of the folder's contents, owned by root, in name order.
pack() {  # folder, archive
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -C "$1" -cf - . | gzip -9n >"$2"
}

rm -rf dist
mkdir -p dist
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

for target in "${targets[@]}"; do
  scripts/router-build.sh "$target"
  sysroot=$(scripts/toolchain.sh "$target")
  binary=build-$target/vesk-status
  owrt=$(openwrt_arch "$target")

  # --- The archive.
  name=vesk-status-$version-linux-$target
  dir=$stage/$name/$name
  mkdir -p "$dir/licenses"
  install -m 0755 "$binary" "$dir/vesk-status"
  install -m 0644 packaging/config.yaml.example "$dir/config.yaml.example"
  install -m 0755 packaging/procd/vesk-status.init "$dir/vesk-status.init"
  install -m 0644 packaging/openwrt/vesk-status.uci "$dir/vesk-status.uci"
  # The systemd unit of Linux servers without the Debian package.
  archive_unit >"$dir/vesk-status.service"
  chmod 0644 "$dir/vesk-status.service"
  install -m 0644 "$sysroot"/licenses/* "$(scripts/tls-library.sh "$target")"/licenses/* "$dir/licenses/"
  {
    echo "vesk-status $version for Linux on $target (OpenWrt: $owrt)"
    echo
    echo "A static binary: it needs no library on the host."
    echo
    # The router page's sections on the targets, their installation and the
    # release's verification.
    sed -n '/^## Targets/,/^## Building/p' docs/routers.md | sed '$d'
  } >"$dir/README"
  chmod 0644 "$dir/README"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -C "$stage/$name" -cf - "$name" | gzip -9n >"dist/$name.tar.gz"

  # --- The OpenWrt package (opkg's format: a gzip'd tar of debian-binary,
  # control.tar.gz and data.tar.gz).
  ipk=$stage/ipk-$target
  mkdir -p "$ipk/data/usr/bin" "$ipk/data/etc/init.d" "$ipk/data/etc/vesk-status" "$ipk/data/etc/config" "$ipk/control"
  install -m 0755 "$binary" "$ipk/data/usr/bin/vesk-status"
  install -m 0755 packaging/procd/vesk-status.init "$ipk/data/etc/init.d/vesk-status"
  install -m 0600 packaging/config.yaml.example "$ipk/data/etc/vesk-status/config.yaml"
  install -m 0644 packaging/openwrt/vesk-status.uci "$ipk/data/etc/config/vesk-status"
  size=$(find "$ipk/data" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
  sed -e "s/@VERSION@/$version-$release/" -e "s/@ARCH@/$owrt/" -e "s/@SIZE@/$size/" \
    packaging/openwrt/control.in >"$ipk/control/control"
  install -m 0644 packaging/openwrt/conffiles "$ipk/control/conffiles"
  install -m 0755 packaging/openwrt/postinst packaging/openwrt/postinst-pkg packaging/openwrt/prerm "$ipk/control/"
  chmod 0644 "$ipk/control/control"
  echo "2.0" >"$ipk/debian-binary"
  pack "$ipk/data" "$ipk/data.tar.gz"
  pack "$ipk/control" "$ipk/control.tar.gz"
  tar --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --format=gnu \
    -C "$ipk" -cf - ./debian-binary ./data.tar.gz ./control.tar.gz |
    gzip -9n >"dist/vesk-status_$version-${release}_$owrt.ipk"
done

(cd dist && sha256sum -- *.tar.gz *.ipk >SHA256SUMS)
python3 scripts/check-release.py dist "${targets[@]}"
ls -l dist >&2
