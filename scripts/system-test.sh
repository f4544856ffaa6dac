#!/usr/bin/env bash
# Boots a target's real Linux kernel under full-system emulation with the
# static agent built for it, and checks the agent from the host against the
# guest's own facts (tests/system/check.py): the answers and their member
# order, memory, swap, processors, kernel, boot time, uptime, processes,
# interface totals and rates with known traffic, disks against the guest's
# statfs and df, the configuration file, refusals, /mtr, an OpenWrt /etc, a
# burst of 256 simultaneous snapshots on a 64 MB machine, and the agent's
# CPU per snapshot beside the floor program's. Non-interactive, within a
# time limit; qemu is ended by its pid whatever happens.
#
#   scripts/system-test.sh TARGET [--agent FILE] [check.py options]
#
# TARGET: mipsel (Debian's Malta kernel, qemu-system-mipsel -M malta -cpu
# 24Kc), armv7 (Debian's armmp kernel, qemu-system-arm -M virt -cpu
# cortex-a7), aarch64 (Debian's arm64 kernel, qemu-system-aarch64 -M virt
# -cpu cortex-a53), each with 64 MB. --agent tests the given binary instead of building
# build-<target>/vesk-status. Options after it go to tests/system/check.py
# (--bursts N repeats the burst, --requests N sets the CPU series).
#
# The guest's kernel and busybox-static are Debian bookworm's packages for
# the target's architecture, fetched with a private apt configuration (the
# machine's own is left alone), checked against Debian's signed indexes,
# unpacked and never installed (scripts/debian-fetch.sh); what the guest
# needs of them is kept in
# ${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}/guest/<target>-<versions>,
# keyed by the package versions, so a new Debian kernel is fetched once.
# The floor program (the least program that answers /stat, judged against)
# is built from FLOOR_SOURCE, by default bench/floor_agent.cpp.
#
# SYSTEM_TEST_LIMIT: the check's time limit in seconds (default 600).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

target=${1:?usage: scripts/system-test.sh mipsel [--agent FILE] [check options]}
shift
agent=""
if [ "${1:-}" = --agent ]; then
  agent=$(realpath "${2:?--agent needs a file}")
  shift 2
fi

# Per target: Debian architecture, the kernel's metapackage, the emulator
# and its machine, the network card model, the disks' interface, the
# modules /init loads (the package has no modules.dep; their dependencies
# are added), the console, and the virtualization pair the agent must see.
case "$target" in
  mipsel)
    debarch=mipsel
    kernel_package=linux-image-4kc-malta
    # Malta's PIIX4 has the IDE disks, its onboard card is a PCnet; no ROM
    # or VGA files are needed (Debian's ipxe-qemu and seabios are only
    # recommended by qemu-system-mips).
    qemu=(qemu-system-mipsel -M malta -cpu 24Kc -m 64M -vga none -global pcnet.romfile=)
    nic=pcnet
    disks=ide
    # ext4 serves ext2 and asks the crypto layer for crc32c when it mounts.
    modules=(pcnet32 ata_piix crc32c_generic ext4)
    console=ttyS0
    # No kvm module, a MIPS cpuinfo, no virtio: it reads like a router.
    virtualization=","
    emulators=qemu-system-mips
    ;;
  armv7|aarch64)
    # qemu's "virt" board: the card and the disks on virtio's PCI (no ROM
    # files: the network card's boot ROM is turned off).
    if [ "$target" = armv7 ]; then
      debarch=armhf kernel_package=linux-image-armmp
      # highmem=off: the 32-bit kernel reaches the PCI configuration space
      # only below 4 GiB.
      qemu=(qemu-system-arm -M virt,highmem=off -cpu cortex-a7 -m 64M)
    else
      debarch=arm64 kernel_package=linux-image-arm64
      qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -m 64M)
    fi
    qemu+=(-global virtio-net-pci.romfile=)
    nic=virtio-net-pci
    disks=virtio
    modules=(virtio_pci virtio_net virtio_blk crc32c_generic ext4)
    console=ttyAMA0
    # The virtio devices on the PCI bus are the one mark of a virtual
    # machine: a guest of no known system.
    virtualization=",guest"
    emulators=qemu-system-arm
    ;;
  mips)
    echo "system-test.sh: Debian 12 has no big-endian MIPS kernel; mips is tested in user mode (scripts/router-test.sh mips)" >&2
    exit 2 ;;
  *) echo "system-test.sh: no system test for $target (mipsel armv7 aarch64)" >&2; exit 2 ;;
esac

scripts/deps.sh system router "$emulators" >&2
log() { echo "system-test.sh [$target]: $*" >&2; }
started=$SECONDS

if [ -z "$agent" ]; then
  scripts/router-build.sh "$target" >&2
  agent=$here/build-$target/vesk-status
fi

# --- The guest's kernel, modules and busybox, by package version.
cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}
mkdir -p "$cache/guest"
exec 9>"$cache/.lock-guest-$target"
flock 9
# The newest kernel and busybox in Debian's index (scripts/debian-fetch.sh
# falls back on the index fetched before when Debian cannot be reached).
kernel=$(scripts/debian-fetch.sh depends "$debarch" "$kernel_package" | grep '^linux-image-' | head -1)
kernel_version=$(scripts/debian-fetch.sh version "$debarch" "$kernel")
busybox_version=$(scripts/debian-fetch.sh version "$debarch" busybox-static)
[ -n "$kernel" ] && [ -n "$kernel_version" ] && [ -n "$busybox_version" ] ||
  { log "cannot find $kernel_package or busybox-static for $debarch in Debian's index"; exit 1; }
guest=$cache/guest/$target-$(tr ':~' '__' <<<"$kernel-$kernel_version-busybox-$busybox_version")
if [ ! -f "$guest/.complete" ]; then
  log "fetching $kernel $kernel_version and busybox-static $busybox_version ($debarch)"
  rm -rf "$guest" "$guest.new"
  mkdir -p "$guest.new/debs" "$guest.new/unpacked"
  scripts/debian-fetch.sh binary "$guest.new/debs" "$debarch" "$kernel=$kernel_version" "busybox-static=$busybox_version"
  du -b "$guest.new/debs"/*.deb | sed 's/^/system-test.sh: downloaded /' >&2
  for deb in "$guest.new/debs"/*.deb; do dpkg-deb -x "$deb" "$guest.new/unpacked"; done
  cp "$guest.new/unpacked"/boot/vmlinuz-* "$guest.new/vmlinuz"
  cp "$guest.new/unpacked/bin/busybox" "$guest.new/busybox"
  python3 tests/system/initramfs.py modules --tree "$guest.new/unpacked/lib/modules" \
    --out "$guest.new/modules" "${modules[@]}" >&2
  rm -rf "$guest.new/debs" "$guest.new/unpacked"
  touch "$guest.new/.complete"
  mv "$guest.new" "$guest"
fi
exec 9>&-

# --- The run's files, removed at the end; qemu, once started, is ended by
# its pid.
work=$(mktemp -d)
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

floor_source=${FLOOR_SOURCE:-$here/bench/floor_agent.cpp}
floor=()
if [ -f "$floor_source" ]; then
  floor_built=1
  sysroot=$(scripts/toolchain.sh "$target")
  "$sysroot/bin/c++" -Os -std=c++20 -w -o "$work/floor-agent" "$floor_source"
  llvm-strip-14 "$work/floor-agent"
  floor=(--floor "$work/floor-agent")
else
  floor_built=0
  log "no floor program at $floor_source: the agent's CPU is reported alone"
fi

key=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
blob=65536
# An ECDSA certificate for the guest's second agent, which serves HTTPS:
# what a full handshake costs the router is measured against a snapshot.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
python3 tests/system/initramfs.py build --guest tests/system/guest --busybox "$guest/busybox" \
  --agent "$agent" "${floor[@]}" --modules "$guest/modules" --key "$key" --blob-size "$blob" \
  --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" --out "$work/initrd.gz"
# Two blank disks: /init makes an ext2 partition of the first, swap of the second.
truncate -s 16M "$work/data.img" "$work/swap.img"

read -r agent_port control_port floor_port tls_port < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
EOF
)
# Only 127.0.0.1 on the host side; restrict=on keeps the guest from
# reaching anything but the forwarded ports.
net="user,model=$nic,restrict=on,ipv6=off,hostfwd=tcp:127.0.0.1:$agent_port-:8080"
net+=",hostfwd=tcp:127.0.0.1:$control_port-:81,hostfwd=tcp:127.0.0.1:$floor_port-:8081"
net+=",hostfwd=tcp:127.0.0.1:$tls_port-:8443"
log "agent $(file -b "$agent" | cut -d, -f1-3); booting $kernel"
boot_started=$(python3 -c 'import time; print(time.monotonic())')
if [ "$disks" = ide ]; then
  drives=(-drive "file=$work/data.img,format=raw,if=ide,index=0" -drive "file=$work/swap.img,format=raw,if=ide,index=1")
else
  drives=(-drive "file=$work/data.img,format=raw,if=none,id=data" -device virtio-blk-pci,drive=data
          -drive "file=$work/swap.img,format=raw,if=none,id=swap" -device virtio-blk-pci,drive=swap)
fi
"${qemu[@]}" -kernel "$guest/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=$console panic=5 quiet" -nic "$net" "${drives[@]}" \
  -display none -monitor none -serial "file:$work/console.log" -no-reboot \
  </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!

status=0
timeout --kill-after=10 "${SYSTEM_TEST_LIMIT:-600}" python3 tests/system/check.py \
  --agent-port "$agent_port" --control-port "$control_port" --floor-port "$((floor_built ? floor_port : 0))" --key "$key" \
  --qemu-pid "$qemu_pid" --console "$work/console.log" --blob-size "$blob" --qemu-started "$boot_started" \
  --tls-port "$tls_port" --tls-cert "$work/cert.pem" --virtualization "$virtualization" \
  "$@" || status=$?
if [ "$status" = 124 ]; then
  log "the check did not end within ${SYSTEM_TEST_LIMIT:-600} s"
fi
# Slirp cannot hand the readiness polls' packets to the guest's card before
# /init has brought it up; it says so, harmlessly, on each.
grep -v 'Slirp: Failed to send packet' "$work/qemu.log" | sed 's/^/qemu: /' >&2 || true
log "run time $((SECONDS - started)) s"
exit "$status"
