#!/usr/bin/env bash
# Checks the install rules, the service files and the Debian package:
#   scripts/check-install.sh [build-dir]        (default: build-pkg)
# 1. cmake --install into staging folders: files, modes, and the unit's
#    ExecStart following the prefix;
# 2. the unit and the procd script name the installed binary and config;
#    the procd script runs the agent as its user with standard output off
#    unless asked (its settings, as UCI gives them); its key, user and file
#    steps, run in busybox sh with busybox's tools, give a file without a
#    key a random one, keep a key set by hand, make the user and share the
#    file with it; the OpenWrt package's maintainer scripts hand over to
#    OpenWrt's default ones (an image build, a first install, an upgrade
#    with the service disabled, a removal); the release archive's systemd
#    unit passes systemd-analyze verify;
# 3. the .deb (built with scripts/package.sh): files, modes, no conffiles,
#    Depends, maintainer scripts;
# 4. dpkg -i on this machine: service user, config owner and mode, a random
#    key in the config (the agent, run as that user on a free 127.0.0.1 port,
#    answers GET /mtr with 200 for it and 500 for the example's placeholder);
#    then an operator's key: 200 for it, 500 for a wrong one, and a reinstall
#    and an upgrade (the package repacked as 1.0+check1) keep it byte for
#    byte, while a file holding the placeholder, an empty key or no key line
#    gets a random one; then dpkg -P, and nothing of the package may remain.
#    The agent runs through systemctl where systemd runs, else by hand.
# Needs root (or sudo without a password) for step 4. It refuses to touch a
# vesk-status package it did not install itself; one left by an interrupted
# run of this check is purged first. Every wait is bounded.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-build-pkg}

pkg=vesk-status
svc_user=vesk-status
conf=/etc/vesk-status/config.yaml
unit_path=/usr/lib/systemd/system/vesk-status.service
init_src=packaging/procd/vesk-status.init
want_exec="/usr/bin/vesk-status -c $conf"
# Kept in /run so that it never outlives a reboot: it says "this check
# installed the package", which makes purging a leftover safe.
marker=/run/vesk-status-check-install

failures=0
ok() { printf 'ok: %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
check() { # check <description> <command...>; the command's output is dropped
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then ok "$what"; else fail "$what"; fi
}
die() { printf 'check-install: %s\n' "$*" >&2; exit 1; }

command -v python3 >/dev/null ||
  die "needs python3 for the HTTP checks (scripts/deps.sh test installs it)"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || die "needs root or passwordless sudo (dpkg -i)"
  as_root=(sudo -n)
fi
root() { "${as_root[@]}" "$@"; }

tmp=$(mktemp -d)
agent_pid=""
installed=0
cleanup() {
  set +e
  if [ -n "$agent_pid" ]; then
    root kill "$agent_pid" 2>/dev/null
    wait "$agent_pid" 2>/dev/null
  fi
  if ((installed)); then
    root timeout 120 dpkg -P "$pkg" >/dev/null 2>&1
    root rm -f "$marker"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

not() { ! "$@"; }
mode_of() { stat -c '%a' "$1"; }
owner_of() { stat -c '%U:%G' "$1"; }
has_line() { grep -qxF -- "$2" "$1"; }

# --- build the package (also builds the binary the install steps use) -------
deb=$(scripts/package.sh "$build") || die "package build failed"
[ -f "$deb" ] || die "no package at $deb"
ok "package built: $deb"

# --- 1. cmake --install into staging folders --------------------------------
stage=$tmp/stage
DESTDIR=$stage timeout 120 cmake --install "$build" --prefix /usr >/dev/null
for row in "usr/bin/vesk-status 755" \
           "usr/lib/systemd/system/vesk-status.service 644" \
           "usr/share/vesk-status/config.yaml.example 644" \
           "usr/share/vesk-status/vesk-status.init 755"; do
  set -- $row
  if [ -f "$stage/$1" ]; then
    check "staged /$1 has mode $2" [ "$(mode_of "$stage/$1")" = "$2" ]
  else
    fail "staged /$1 missing"
  fi
done
check "plain install leaves no live config (it would overwrite a key)" \
  [ ! -e "$stage/etc/vesk-status/config.yaml" ]
for word in key port mode; do
  check "example config sets $word" \
    grep -Eq "^$word: " "$stage/usr/share/vesk-status/config.yaml.example"
done
check "example config marks its key as to be changed" \
  grep -q 'CHANGE' "$stage/usr/share/vesk-status/config.yaml.example"

opt=$tmp/opt
DESTDIR=$opt timeout 120 cmake --install "$build" --prefix /opt/vesk >/dev/null
check "unit under another prefix starts that prefix's binary and config" \
  has_line "$opt/opt/vesk/lib/systemd/system/vesk-status.service" \
  "ExecStart=/opt/vesk/bin/vesk-status -c /opt/vesk/etc/vesk-status/config.yaml"

# --- 2. service files name the installed binary and config ------------------
staged_unit=$stage/usr/lib/systemd/system/vesk-status.service
check "unit ExecStart is '$want_exec'" has_line "$staged_unit" "ExecStart=$want_exec"
check "unit runs as $svc_user" has_line "$staged_unit" "User=$svc_user"
check "unit restarts on failure" has_line "$staged_unit" "Restart=on-failure"
check "unit stops retrying a start that keeps failing" \
  bash -c 'grep -qxF StartLimitIntervalSec=120 "$1" && grep -qxF StartLimitBurst=5 "$1"' _ "$staged_unit"
check "unit gives descriptors for 512 connections" has_line "$staged_unit" "LimitNOFILE=2048"
check "unit bounds the agent's memory" has_line "$staged_unit" "MemoryMax=96M"
for script in "$init_src" packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm; do
  check "sh -n $script" sh -n "$script"
done
# Run start_service against stand-ins for procd's helpers and OpenWrt's
# UCI reader (UCI_<option> gives an option of the "main" section) and see
# what it asks for (the key, user and file steps stand in too: they would
# write this host's /etc).
procd_probe() { # procd_probe <script> [VAR=value...]
  local script=$1
  shift
  env "$@" sh -c '
    procd_open_instance() { echo open; }
    procd_close_instance() { echo close; }
    procd_set_param() { echo "param $*"; }
    config_load() { echo "config_load $1"; }
    config_get() { eval "$1=\${UCI_$3:-\$4}"; }
    config_get_bool() { eval "$1=\${UCI_$3:-\$4}"; }
    . "$1"
    ensure_key() { echo ensure_key; }
    ensure_user() { echo "ensure_user $1"; }
    share_config() { echo "share_config $1"; }
    echo "START=$START USE_PROCD=$USE_PROCD"
    start_service
  ' _ "$script"
}
probe=$(procd_probe "$init_src")
check "procd script: START=99, USE_PROCD=1" grep -qxF "START=99 USE_PROCD=1" <<<"$probe"
check "procd command is '$want_exec'" grep -qxF "param command $want_exec" <<<"$probe"
check "procd instance respawns" grep -q '^param respawn' <<<"$probe"
check "procd instance gets 2048 descriptors" grep -qxF 'param limits nofile=2048 2048' <<<"$probe"
check "procd reads its settings from UCI's vesk-status" grep -qxF 'config_load vesk-status' <<<"$probe"
check "procd runs the agent as $svc_user" grep -qxF "param user $svc_user" <<<"$probe"
check "procd makes the user and shares the configuration with it" \
  [ "$(grep -E '^(ensure_user|share_config) ' <<<"$probe" | tr '\n' ' ')" = "ensure_user $svc_user share_config $svc_user " ]
check "procd sends standard error to the log" grep -qxF 'param stderr 1' <<<"$probe"
check "procd keeps the request lines out of the log by default" grep -qxF 'param stdout 0' <<<"$probe"
check "procd instance opened and closed, after the key step" \
  [ "$(grep -xE 'ensure_key|open|close' <<<"$probe" | tr '\n' ' ')" = "ensure_key open close " ]
probe=$(procd_probe "$init_src" UCI_log_requests=1)
check "procd: log_requests 1 sends the request lines to the log" grep -qxF 'param stdout 1' <<<"$probe"
probe=$(procd_probe "$init_src" UCI_user=root)
check "procd: user root runs the agent as root" not grep -q '^param user' <<<"$probe"
check "procd: the settings file holds the defaults" \
  bash -c 'grep -qxF "$(printf "\toption log_requests %s" "'"'"'0'"'"'")" "$1" &&
           grep -qxF "$(printf "\toption user %s" "'"'"'$2'"'"'")" "$1"' _ packaging/openwrt/vesk-status.uci "$svc_user"

# The procd script's key step, in busybox sh with only busybox's tools (as
# on the router), on configuration files in a scratch folder.
key_line='key: "[0-9a-f]{48}"'
bb=$tmp/busybox-bin
mkdir -p "$bb"
for tool in sh grep tail sed hexdump od tr mkdir cat mv rm echo printf basename chgrp chmod; do
  ln -s "$(command -v busybox)" "$bb/$tool"
done
agent=$(realpath "$build/vesk-status")
procd_key() { # procd_key <config file> [PATH]: runs ensure_key on that file
  env -i PATH="${2:-$bb}" "$bb/sh" -c '. "$1"; CONF=$2; PROG=$3; ensure_key' _ \
    "$init_src" "$1" "$agent" || true
}
pk=$tmp/procd-key
mkdir -p "$pk"
example=packaging/config.yaml.example
procd_key "$pk/missing/config.yaml" >/dev/null 2>"$pk/missing.err"
check "procd: a missing file is made with a random key" grep -Eqx "$key_line" "$pk/missing/config.yaml"
check "procd: the made file is readable by root only" [ "$(mode_of "$pk/missing/config.yaml")" = 600 ]
check "procd: the message names the file" grep -qF "$pk/missing/config.yaml" "$pk/missing.err"
cp "$example" "$pk/example.yaml"
procd_key "$pk/example.yaml" 2>/dev/null
check "procd: the example's placeholder is replaced" \
  bash -c 'grep -Eqx "$1" "$2" && ! grep -q CHANGE-ME "$2"' _ "$key_line" "$pk/example.yaml"
check "procd: the example's other lines are kept" \
  diff <(grep -v '^key:' "$example") <(grep -v '^key:' "$pk/example.yaml")
check "procd: the agent reads the file with its new key" "$agent" -c "$pk/example.yaml" -v
check "procd: two random keys differ" \
  bash -c 'a=$(grep -Ex "$1" "$2") && b=$(grep -Ex "$1" "$3") && [ "$a" != "$b" ]' _ \
  "$key_line" "$pk/example.yaml" "$pk/missing/config.yaml"
printf 'port: 9000\nkey: "set-by-hand"\n' >"$pk/set.yaml"
cp "$pk/set.yaml" "$pk/set.orig"
procd_key "$pk/set.yaml" 2>/dev/null
check "procd: a key set by hand is kept" cmp -s "$pk/set.yaml" "$pk/set.orig"
for row in 'empty:key: ""' 'null:key: ~' 'bare:key:'; do
  printf 'port: 9000\n%s\n' "${row#*:}" >"$pk/${row%%:*}.yaml"
  procd_key "$pk/${row%%:*}.yaml" 2>/dev/null
  check "procd: '${row#*:}' gets a random key" grep -Eqx "$key_line" "$pk/${row%%:*}.yaml"
done
printf 'port: 9000' >"$pk/nokey.yaml"
bbod=$tmp/busybox-no-hexdump
mkdir -p "$bbod"
cp -P "$bb"/* "$bbod"/
rm "$bbod/hexdump"
procd_key "$pk/nokey.yaml" "$bbod" 2>/dev/null
check "procd: a file without a key line gets one (od without hexdump)" \
  bash -c '[ "$(head -n 1 "$2")" = "port: 9000" ] && grep -Eqx "$1" "$2"' _ "$key_line" "$pk/nokey.yaml"
for row in 'flow:{port: 9000}' 'documents:---\nport: 9000' 'value below:port: 9000\nkey:\n  "x"'; do
  printf -- "${row#*:}\n" >"$pk/odd.yaml"
  cp "$pk/odd.yaml" "$pk/odd.orig"
  procd_key "$pk/odd.yaml" 2>"$pk/odd.err"
  check "procd: a file that cannot take a key line (${row%%:*}) is left alone, with a message" \
    bash -c 'cmp -s "$1" "$2" && grep -q "set one yourself" "$3"' _ "$pk/odd.yaml" "$pk/odd.orig" "$pk/odd.err"
done

# The procd script's user and file steps, in busybox sh, against stand-ins
# for OpenWrt's user functions (/lib/functions.sh): a user that exists is
# left alone, a missing one is made with a group of its own; the
# configuration file goes to that group, 0640.
user_steps() { # EXISTING=<users> user_steps <user> <config file>
  env -i PATH="$bb" EXISTING="${EXISTING:-}" "$bb/sh" -c '
    user_exists() { case " $EXISTING " in *" $1 "*) return 0 ;; esac; return 1; }
    group_add_next() { echo "group_add_next $1" >&2; echo 65536; }
    user_add() { echo "user_add $*" >&2; }
    . "$1"
    CONF=$3
    ensure_user "$2" && share_config "$2"
  ' _ "$init_src" "$1" "$2" 2>&1
}
pu=$tmp/procd-user
mkdir -p "$pu"
printf 'key: "k"\n' >"$pu/config.yaml"
chmod 0600 "$pu/config.yaml"
group=daemon  # a group this machine has, and not root (the agent as root shares nothing)
made=$(EXISTING="" user_steps "$group" "$pu/config.yaml")
check "procd: a missing user is made as OpenWrt's packages make theirs" \
  [ "$made" = "group_add_next $group
user_add $group  65536 vesk-status agent /var/run/vesk-status /bin/false" ]
check "procd: the configuration file is shared with the user's group, 0640" \
  [ "$(stat -c '%a %G' "$pu/config.yaml")" = "640 $group" ]
check "procd: an existing user is left alone" [ -z "$(EXISTING="$group" user_steps "$group" "$pu/config.yaml")" ]

# The OpenWrt package's maintainer scripts and metadata, in busybox sh,
# against a stand-in for OpenWrt's /lib/functions.sh that does what its
# default_postinst and default_prerm do: the user of Require-User, the
# package's postinst-pkg, then for each of the package's init scripts, on
# the router, enable (not on an upgrade: PKG_UPGRADE=1) and start, or
# disable (not on an upgrade) and stop; in an image build (IPKG_INSTROOT),
# enable or disable through rc.common, starting or stopping nothing. On the
# router the stand-in reads the package's files from OPKG_INFO (its own
# variable: /usr/lib/opkg/info is not this machine's to write).
owrt=$tmp/openwrt
info=$owrt/root/usr/lib/opkg/info
mkdir -p "$owrt/root/lib" "$info"
cat >"$owrt/root/lib/functions.sh" <<'STANDIN'
info_dir() { echo "${OPKG_INFO:-$IPKG_INSTROOT/usr/lib/opkg/info}"; }
add_group_and_user() { echo "add_group_and_user $1 $(sed -n 's/^Require-User: *//p' "$(info_dir)/$1.control")"; }
default_postinst() {
	local pkgname="$(basename ${1%.*})" i
	add_group_and_user "$pkgname"
	[ -f "$(info_dir)/$pkgname.postinst-pkg" ] && ( . "$(info_dir)/$pkgname.postinst-pkg" )
	for i in $(grep -s "^/etc/init.d/" "$(info_dir)/$pkgname.list"); do
		if [ -n "$IPKG_INSTROOT" ]; then
			echo "rc.common $i enable"
		else
			[ "$PKG_UPGRADE" != 1 ] && echo "$i enable"
			echo "$i start"
		fi
	done
}
default_prerm() {
	local pkgname="$(basename ${1%.*})" i
	for i in $(grep -s "^/etc/init.d/" "$(info_dir)/$pkgname.list"); do
		if [ -n "$IPKG_INSTROOT" ]; then
			echo "rc.common $i disable"
		else
			[ "$PKG_UPGRADE" != 1 ] && echo "$i disable"
			echo "$i stop"
		fi
	done
}
STANDIN
sed -e 's/@VERSION@/1.0-1/' -e 's/@ARCH@/mipsel_24kc/' -e 's/@SIZE@/1/' packaging/openwrt/control.in \
  >"$info/vesk-status.control"
for f in postinst postinst-pkg prerm; do install -m 0755 "packaging/openwrt/$f" "$info/vesk-status.$f"; done
printf '%s\n' /usr/bin/vesk-status /etc/init.d/vesk-status /etc/vesk-status/config.yaml /etc/config/vesk-status \
  >"$info/vesk-status.list"
events() { tr '\n' '|' <<<"$1"; }
# maint <script> [VAR=value...]: the package's script, as opkg runs it.
maint() {
  local script=$1
  shift
  env -i PATH="$bb" "$@" "$bb/sh" "$info/vesk-status.$script" configure 2>&1
}
# router <default_postinst|default_prerm> <script> [VAR=value...]: what the
# package's script does on the router, where it hands over at once.
router() {
  local function=$1 script=$2
  shift 2
  env -i PATH="$bb" OPKG_INFO="$info" "$@" "$bb/sh" -c '. "$1"; "$2" "$3" configure' _ \
    "$owrt/root/lib/functions.sh" "$function" "/usr/lib/opkg/info/vesk-status.$script" 2>&1
}
check "ipk postinst hands over to OpenWrt's default_postinst" grep -qx 'default_postinst $0 $@' "$info/vesk-status.postinst"
check "ipk prerm hands over to OpenWrt's default_prerm" grep -qx 'default_prerm $0 $@' "$info/vesk-status.prerm"
out=$(maint postinst IPKG_INSTROOT="$owrt/root")
check "ipk postinst in an image build: the user, then enabled and not started" \
  [ "$(events "$out")" = "add_group_and_user vesk-status vesk-status:vesk-status|rc.common /etc/init.d/vesk-status enable|" ]
out=$(router default_postinst postinst PKG_UPGRADE=0)
check "ipk postinst, first install: the user, where the key is, enabled and started" \
  [ "$(events "$out")" = "add_group_and_user vesk-status vesk-status:vesk-status|vesk-status: its access key is in /etc/vesk-status/config.yaml (a random one from its first start)|/etc/init.d/vesk-status enable|/etc/init.d/vesk-status start|" ]
out=$(router default_postinst postinst PKG_UPGRADE=1)
check "ipk postinst, upgrade: started; a service the operator disabled is not enabled again" \
  bash -c 'grep -qx "/etc/init.d/vesk-status start" <<<"$1" && ! grep -q enable <<<"$1"' _ "$out"
out=$(router default_prerm prerm PKG_UPGRADE=1)
check "ipk prerm, upgrade: stopped, left enabled or disabled" [ "$(events "$out")" = "/etc/init.d/vesk-status stop|" ]
out=$(router default_prerm prerm PKG_UPGRADE=0)
check "ipk prerm, removal: disabled and stopped" \
  [ "$(events "$out")" = "/etc/init.d/vesk-status disable|/etc/init.d/vesk-status stop|" ]
out=$(maint prerm IPKG_INSTROOT="$owrt/root")
check "ipk prerm in an image build: disabled, nothing stopped" \
  [ "$(events "$out")" = "rc.common /etc/init.d/vesk-status disable|" ]
check "ipk postinst does nothing with IPKG_NO_SCRIPT=1" [ -z "$(maint postinst IPKG_INSTROOT="$owrt/root" IPKG_NO_SCRIPT=1)" ]
check "ipk postinst does nothing without OpenWrt's functions.sh" [ -z "$(maint postinst IPKG_INSTROOT="$tmp/nowhere")" ]
check "ipk control names the user it needs" grep -qx 'Require-User: vesk-status:vesk-status' "$info/vesk-status.control"
check "ipk control does not tell the operator to enable what installing enables" \
  not grep -qi 'then enable' "$info/vesk-status.control"

# The release archive's unit (scripts/release.sh writes it with
# archive_unit): systemd's own check, with its ExecStart on this build's
# binary (systemd-analyze looks for the program).
check "the archive's unit runs /usr/local/bin/vesk-status -c /etc/vesk-status/config.yaml" \
  grep -qxF "ExecStart=/usr/local/bin/vesk-status -c $conf" <(archive_unit)
check "the archive's unit runs the agent as $svc_user" grep -qxF "User=$svc_user" <(archive_unit)
check "the archive's unit stops retrying a start that keeps failing" grep -qxF "StartLimitBurst=5" <(archive_unit)
if command -v systemd-analyze >/dev/null; then
  archive_unit | sed "s#^ExecStart=/usr/local/bin/vesk-status #ExecStart=$(realpath "$build/vesk-status") #" \
    >"$tmp/vesk-status.service"
  check "systemd-analyze verify accepts the archive's unit" timeout 60 systemd-analyze verify "$tmp/vesk-status.service"
fi

# --- 3. the .deb --------------------------------------------------------------
info=$(dpkg-deb -f "$deb")
check "package name $pkg" grep -qx "Package: $pkg" <<<"$info"
check "package version 1.0" grep -qx "Version: 1.0" <<<"$info"
check "package has a maintainer" grep -q '^Maintainer: .*<.*@.*>' <<<"$info"
check "package has a description" grep -q '^Description: .' <<<"$info"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}')
# The C++ runtime is linked into the agent; libc, libyaml and wolfSSL are shared.
for dep in libc6 libyaml-0-2 libwolfssl35 passwd; do
  check "Depends names $dep" grep -qxF "$dep" <<<"$depends"
done
dpkg-deb -e "$deb" "$tmp/control"
# postinst makes the configuration file with a key of its own: dpkg must
# neither own it nor ask about it on upgrades.
check "package has no conffiles" [ ! -e "$tmp/control/conffiles" ]
for script in postinst prerm postrm; do
  check "package $script is executable" [ -x "$tmp/control/$script" ]
done
listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
for row in "-rwxr-xr-x root/root ./usr/bin/vesk-status" \
           "-rw-r--r-- root/root .$unit_path" \
           "-rw-r--r-- root/root ./usr/share/vesk-status/config.yaml.example" \
           "-rwxr-xr-x root/root ./usr/share/vesk-status/vesk-status.init"; do
  check "package holds: $row" grep -qxF -- "$row" <<<"$listing"
done
check "package does not hold $conf" not grep -q " \.$conf\$" <<<"$listing"
dpkg-deb -x "$deb" "$tmp/deb"
check "packaged unit ExecStart is '$want_exec'" has_line "$tmp/deb$unit_path" "ExecStart=$want_exec"

# --- 4. dpkg -i, run as the service user, dpkg -P -----------------------------
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q ' installed$'; then
  [ -e "$marker" ] || die "$pkg is installed on this machine and not by this check; purge it first (dpkg -P $pkg) or run the check in a throwaway container"
  root timeout 120 dpkg -P "$pkg" >/dev/null
fi
[ ! -e "$conf" ] || die "$conf exists although $pkg is not installed; move it away first"
root touch "$marker"
installed=1
install_deb() { # install_deb <deb> <log>
  root timeout 300 dpkg -i "$1" >"$2" 2>&1 || { cat "$2" >&2; die "dpkg -i $1 failed"; }
}
install_deb "$deb" "$tmp/dpkg-i.log"
ok "dpkg -i $deb"

check "user $svc_user exists" getent passwd "$svc_user"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd "$svc_user") || true
check "$svc_user is a system user (uid $uid)" [ "${uid:-1000}" -lt 1000 ]
check "$svc_user cannot log in ($shell)" [ "$shell" = /usr/sbin/nologin ]
conf_is_private() { [ "$(mode_of "$conf") $(owner_of "$conf")" = "640 root:$svc_user" ]; }
check "$conf is 640 root:$svc_user" conf_is_private
read_as() { # read_as <user> <group> <file>
  root setpriv --reuid="$1" --regid="$2" --clear-groups cat "$3"
}
check "$svc_user can read $conf" read_as "$svc_user" "$svc_user" "$conf"
check "other users cannot read $conf" not read_as nobody nogroup "$conf"
if command -v deb-systemd-helper >/dev/null || [ -d /run/systemd/system ]; then
  check "postinst enabled the unit" \
    [ -L /etc/systemd/system/multi-user.target.wants/vesk-status.service ]
fi
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify accepts the unit" \
    timeout 60 systemd-analyze verify "$unit_path"
fi

# The key in the file: the last top-level key line's value.
key_in_conf() { root sed -n 's/^key: "\(.*\)"$/\1/p' "$conf" | tail -n 1; }
is_random_key() { grep -Eqx '[0-9a-f]{48}' <<<"$1"; }
placeholder=$(sed -n 's/^key: "\(.*\)"$/\1/p' packaging/config.yaml.example)
generated=$(key_in_conf)
check "fresh install: $conf holds a random key (48 hex digits)" is_random_key "$generated"
check "fresh install: $conf keeps the example's other lines" \
  diff <(grep -v '^key:' packaging/config.yaml.example) <(root grep -v '^key:' "$conf")
check "dpkg -i says where the key is" grep -qF "a random access key is in $conf" "$tmp/dpkg-i.log"
check "dpkg -i does not show the key" not grep -qF "$generated" "$tmp/dpkg-i.log"

# fetch <url> [seconds] prints the status code, then the body.
fetch() {
  http_get "$1" "$tmp/body" "${2:-5}" || true
  echo
  cat "$tmp/body" 2>/dev/null || true
}
status_of() { head -n1 <<<"$1"; }

# (Re)starts the agent on the installed configuration: through systemd where
# it runs, else by hand as the service user.
start_agent() {
  if [ -d /run/systemd/system ]; then
    root timeout 60 systemctl restart vesk-status.service
    ok "restarted vesk-status.service"
  else
    # Not through root(): $! must be the agent itself (setpriv execs it).
    "${as_root[@]}" setpriv --reuid="$svc_user" --regid="$svc_user" --clear-groups --no-new-privs \
      /usr/bin/vesk-status -c "$conf" >"$tmp/agent.out" 2>"$tmp/agent.err" </dev/null &
    agent_pid=$!
    ok "started /usr/bin/vesk-status -c $conf as $svc_user (pid $agent_pid)"
  fi
}
alive() {
  if [ -n "$agent_pid" ]; then
    kill -0 "$agent_pid" 2>/dev/null
  else
    systemctl is-active --quiet vesk-status.service
  fi
}
stop_agent() {
  if [ -n "$agent_pid" ]; then
    root kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=""
  fi
}
# wait_for <key>: polls GET /mtr with the key until it answers 200 or the
# agent ends, for at most 10 s; prints the last answer.
last_answer=""
answered_or_gone() {
  last_answer=$(fetch "$base/mtr?key=$1")
  [ "$(status_of "$last_answer")" = 200 ] || ! alive
}
wait_for() {
  last_answer=""
  wait_until 10 answered_or_gone "$1" || true
  printf '%s\n' "$last_answer"
}

port=$(free_port) || die "no free port on 127.0.0.1"
base=http://127.0.0.1:$port

# The generated key is served, the published placeholder is not. sed -i
# keeps the file's owner and mode.
root sed -i "s/^port:.*/port: $port/" "$conf"
check "$conf keeps 640 root:$svc_user after the port edit" conf_is_private
start_agent
answer=$(wait_for "$generated")
check "GET /mtr with the generated key answers 200" [ "$(status_of "$answer")" = 200 ]
answer=$(fetch "$base/mtr?key=$placeholder")
check "GET /mtr with the example's placeholder key answers 500" [ "$(status_of "$answer")" = 500 ]
answer=$(fetch "$base/mtr")
check "GET /mtr without a key answers 500" [ "$(status_of "$answer")" = 500 ]
stop_agent

# An operator's key. Rewriting in place keeps the file's owner and mode.
key=check$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
root sh -c 'printf "key: \"%s\"\nport: %s\nmode: 0\n" "$1" "$2" > "$3"' _ "$key" "$port" "$conf"
check "$conf keeps 640 root:$svc_user after the edit" conf_is_private
start_agent

answer=$(wait_for "$key")
check "GET /mtr with the key answers 200" [ "$(status_of "$answer")" = 200 ]
check "GET /mtr answer is a success" grep -q '"success":true' <<<"$answer"
answer=$(fetch "$base/mtr?key=wrong$key")
check "GET /mtr with a wrong key answers 500" [ "$(status_of "$answer")" = 500 ]
check "wrong key gets the refusal body" \
  [ "$(tail -n +2 <<<"$answer")" = '{"data":"Api key Incorrect","success":false}' ]
# The full snapshot, read as the unprivileged user: the root-only files
# (/proc/1/environ, dmi product_uuid) must only drop their own figures.
answer=$(fetch "$base/stat?key=$key" 20)
check "GET /stat as $svc_user answers 200" [ "$(status_of "$answer")" = 200 ]
check "GET /stat answer is a success with host figures" \
  bash -c 'grep -q "\"success\":true" <<<"$1" && grep -q "\"hostname\":" <<<"$1"' _ "$answer"
main_pid=${agent_pid:-$(systemctl show -p MainPID --value vesk-status.service 2>/dev/null || true)}
check "the agent's process runs as $svc_user" \
  [ "$(ps -o uid= -p "${main_pid:-0}" 2>/dev/null | tr -d ' ')" = "$uid" ]
if [ -n "$agent_pid" ]; then
  check "start-up lines name the port and hide the key" \
    bash -c 'grep -qxF "Api port: $2" "$1" && grep -qxF "Api key: ***" "$1" && ! grep -qF "$3" "$1"' \
    _ "$tmp/agent.out" "$port" "$key"
fi
if [ -s "$tmp/agent.err" ]; then
  printf 'agent standard error:\n' >&2
  head -n 20 "$tmp/agent.err" >&2
fi
stop_agent

# Reinstalling and upgrading keep the operator's key and the file as it is.
root cp -p "$conf" "$tmp/conf.before"
install_deb "$deb" "$tmp/dpkg-re.log"
check "reinstall keeps $conf byte for byte" root cmp -s "$conf" "$tmp/conf.before"
check "reinstall keeps 640 root:$svc_user" conf_is_private
up=$tmp/upgrade
dpkg-deb -R "$deb" "$up"
sed -i 's/^Version: .*/Version: 1.0+check1/' "$up/DEBIAN/control"
dpkg-deb --root-owner-group -b "$up" "$tmp/upgrade.deb" >/dev/null
install_deb "$tmp/upgrade.deb" "$tmp/dpkg-up.log"
check "upgraded to 1.0+check1" [ "$(dpkg-query -W -f='${Version}' "$pkg")" = 1.0+check1 ]
check "upgrade keeps $conf byte for byte" root cmp -s "$conf" "$tmp/conf.before"
check "upgrade says nothing about a key" not grep -q 'access key' "$tmp/dpkg-up.log"
start_agent
answer=$(wait_for "$key")
check "after the upgrade the operator's key still answers 200" [ "$(status_of "$answer")" = 200 ]
stop_agent

# A file that still holds the placeholder, or gives no key, gets a random
# key at the next configure (an upgrade of a host that never set one).
root cp packaging/config.yaml.example "$conf"
install_deb "$tmp/upgrade.deb" "$tmp/dpkg-ph.log"
again=$(key_in_conf)
check "placeholder replaced by a random key" is_random_key "$again"
check "a second generated key differs from the first" [ "$again" != "$generated" ]
check "$conf is 640 root:$svc_user after the key was set" conf_is_private
root sh -c 'printf "port: %s\nkey: \"\"\n" "$1" > "$2"' _ "$port" "$conf"
install_deb "$tmp/upgrade.deb" "$tmp/dpkg-empty.log"
check "an empty key is replaced by a random key" is_random_key "$(key_in_conf)"
root sh -c 'printf "port: %s" "$1" > "$2"' _ "$port" "$conf"
install_deb "$tmp/upgrade.deb" "$tmp/dpkg-nokey.log"
check "a file without a key line gets one after its last line" \
  bash -c '[ "$1" = "port: $2" ] && grep -Eqx "[0-9a-f]{48}" <<<"$3"' \
  _ "$(root head -n 1 "$conf")" "$port" "$(key_in_conf)"
check "$conf is still 640 root:$svc_user" conf_is_private
root sh -c 'printf "{port: %s}\n" "$1" > "$2"' _ "$port" "$conf"
root cp -p "$conf" "$tmp/conf.before"
install_deb "$tmp/upgrade.deb" "$tmp/dpkg-flow.log"
check "a flow-style file that cannot take a key line is left alone, with a message" \
  bash -c 'cmp -s "$1" "$2" && grep -q "set one yourself" "$3"' _ "$conf" "$tmp/conf.before" "$tmp/dpkg-flow.log"

root timeout 120 dpkg -P "$pkg" >"$tmp/dpkg-p.log" 2>&1 || { cat "$tmp/dpkg-p.log" >&2; fail "dpkg -P $pkg"; }
installed=0
root rm -f "$marker"
status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
check "package is gone (status '$status')" \
  bash -c '[ -z "$1" ] || [ "${1% not-installed}" != "$1" ]' _ "$status"
for path in /usr/bin/vesk-status "$unit_path" /etc/vesk-status /usr/share/vesk-status \
            /etc/systemd/system/multi-user.target.wants/vesk-status.service \
            /var/lib/systemd/deb-systemd-helper-enabled/vesk-status.service.dsh-also; do
  check "$path removed" [ ! -e "$path" ]
done
check "user $svc_user removed" not getent passwd "$svc_user"
check "group $svc_user removed" not getent group "$svc_user"

if ((failures)); then
  printf 'check-install: %d check(s) failed\n' "$failures" >&2
  exit 1
fi
printf 'check-install: all checks passed\n'
