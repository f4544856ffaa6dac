#!/usr/bin/env python3
"""Checks the release files that scripts/release.sh wrote: the archives, the
OpenWrt packages (opkg's layout and control fields) and SHA256SUMS. Each
binary must be a static ELF file of its architecture; the MIPS ones must be
soft-float, since router MIPS CPUs have no FPU.

Usage: python3 scripts/check-release.py [dist [TARGET...]]   (default: dist, all five)
"""
import hashlib
import io
import os
import re
import stat
import struct
import sys
import tarfile

# Release name -> OpenWrt architecture, ELF class (32/64), byte order,
# machine, and the float ABI the binary must have.
TARGETS = {
    "mipsel": ("mipsel_24kc", 32, "<", 8, "soft"),
    "mips": ("mips_24kc", 32, ">", 8, "soft"),
    "armv7": ("arm_cortex-a7_neon-vfpv4", 32, "<", 40, "hard"),
    "aarch64": ("aarch64_cortex-a53", 64, "<", 183, None),
    "x86_64": ("x86_64", 64, "<", 62, None),
}
LICENSES = {"musl-COPYRIGHT", "llvm-runtimes-LICENSE.TXT", "libyaml-License", "wolfssl-COPYING",
            "wolfssl-copyright"}
CONFFILE = "/etc/vesk-status/config.yaml"
UCI_FILE = "/etc/config/vesk-status"

failures = []


def fail(where, what):
    failures.append(f"{where}: {what}")


def elf_problems(data, target):
    """What is wrong with data as the agent's binary for target."""
    _, bits, order, machine, float_abi = TARGETS[target]
    if data[:4] != b"\x7fELF":
        return ["not an ELF file"]
    problems = []
    if data[4] != (1 if bits == 32 else 2):
        problems.append(f"not {bits}-bit")
    if data[5] != (1 if order == "<" else 2):
        problems.append("wrong byte order")
    if problems:
        return problems
    if bits == 32:
        e_type, e_machine, _, _, e_phoff, e_shoff, e_flags, _, e_phentsize, e_phnum, e_shentsize, e_shnum, \
            e_shstrndx = struct.unpack_from(order + "HHIIIIIHHHHHH", data, 16)
    else:
        e_type, e_machine, _, _, e_phoff, e_shoff, e_flags, _, e_phentsize, e_phnum, e_shentsize, e_shnum, \
            e_shstrndx = struct.unpack_from(order + "HHIQQQIHHHHHH", data, 16)
    if e_machine != machine:
        problems.append(f"machine {e_machine}, want {machine}")
    if e_type != 2:  # ET_EXEC: a static position-dependent program
        problems.append(f"ELF type {e_type}, want an executable")
    for i in range(e_phnum):
        p_type = struct.unpack_from(order + "I", data, e_phoff + i * e_phentsize)[0]
        if p_type in (2, 3):  # PT_DYNAMIC, PT_INTERP
            problems.append("dynamically linked")
            break
    # Section names, for the MIPS float ABI and the absence of symbols.
    sections = {}
    for i in range(e_shnum):
        off = e_shoff + i * e_shentsize
        if bits == 32:
            name, _, _, _, sh_offset, sh_size = struct.unpack_from(order + "IIIIII", data, off)
        else:
            name, _, _, _, sh_offset, sh_size = struct.unpack_from(order + "IIQQQQ", data, off)
        sections[i] = (name, sh_offset, sh_size)
    if sections:
        _, str_off, _ = sections[e_shstrndx]
        named = {}
        for name, sh_offset, sh_size in sections.values():
            end = data.index(b"\0", str_off + name)
            named[data[str_off + name:end].decode()] = (sh_offset, sh_size)
        if ".symtab" in named:
            problems.append("not stripped")
        if machine == 8:
            if ".MIPS.abiflags" not in named:
                problems.append("no .MIPS.abiflags section")
            else:
                fp_abi = data[named[".MIPS.abiflags"][0] + 7]
                if fp_abi != 3:  # Val_GNU_MIPS_ABI_FP_SOFT
                    problems.append(f"MIPS float ABI {fp_abi}, want soft-float (3)")
    if machine == 40 and float_abi == "hard" and not e_flags & 0x400:  # EF_ARM_ABI_FLOAT_HARD
        problems.append("not hard-float ARM")
    return problems


def members(tar):
    return {m.name.lstrip("./").rstrip("/") or ".": m for m in tar.getmembers()}


def check_archive(path, version, target):
    where = os.path.basename(path)
    top = f"vesk-status-{version}-linux-{target}"
    with tarfile.open(path, "r:gz") as tar:
        got = members(tar)
        want = {top, f"{top}/vesk-status", f"{top}/config.yaml.example", f"{top}/vesk-status.init",
                f"{top}/vesk-status.uci", f"{top}/vesk-status.service", f"{top}/README",
                f"{top}/licenses"} | {f"{top}/licenses/{n}" for n in LICENSES}
        if set(got) != want:
            fail(where, f"members {sorted(set(got) ^ want)} differ from the layout")
            return
        for m in got.values():
            if m.uid != 0 or m.gid != 0:
                fail(where, f"{m.name} not owned by root")
        binary = got[f"{top}/vesk-status"]
        if binary.mode & 0o777 != 0o755:
            fail(where, f"binary mode {oct(binary.mode)}")
        for p in elf_problems(tar.extractfile(binary).read(), target):
            fail(where, f"binary: {p}")
        readme = tar.extractfile(got[f"{top}/README"]).read().decode()
        if "opkg print-architecture" not in readme or "apk --print-arch" not in readme:
            fail(where, "README lacks the router installation (opkg and apk)")
        unit = tar.extractfile(got[f"{top}/vesk-status.service"]).read().decode()
        for line in ("ExecStart=/usr/local/bin/vesk-status -c /etc/vesk-status/config.yaml", "User=vesk-status",
                     "MemoryMax=96M", "ProtectSystem=strict"):
            if line not in unit.splitlines():
                fail(where, f"the systemd unit lacks {line}")


def control_fields(text):
    fields, last = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and last:
            fields[last] += "\n" + line
        elif ":" in line:
            last, value = line.split(":", 1)
            fields[last] = value.strip()
    return fields


def check_ipk(path, version, target):
    where = os.path.basename(path)
    owrt = TARGETS[target][0]
    with open(path, "rb") as f:
        if f.read(2) != b"\x1f\x8b":
            fail(where, "not gzip-compressed")
            return
    with tarfile.open(path, "r:gz") as outer:
        got = members(outer)
        if set(got) - {"."} != {"debian-binary", "control.tar.gz", "data.tar.gz"}:
            fail(where, f"members {sorted(got)}, want debian-binary, control.tar.gz, data.tar.gz")
            return
        if outer.extractfile(got["debian-binary"]).read() != b"2.0\n":
            fail(where, "debian-binary is not 2.0")
        control = tarfile.open(fileobj=io.BytesIO(outer.extractfile(got["control.tar.gz"]).read()), mode="r:gz")
        data = tarfile.open(fileobj=io.BytesIO(outer.extractfile(got["data.tar.gz"]).read()), mode="r:gz")
    cm, dm = members(control), members(data)
    fields = control_fields(control.extractfile(cm["control"]).read().decode())
    for name, want in (("Package", "vesk-status"), ("Version", f"{version}-1"), ("Architecture", owrt)):
        if fields.get(name) != want:
            fail(where, f"control {name}: {fields.get(name)!r}, want {want!r}")
    for name in ("Maintainer", "Description", "Section", "Installed-Size"):
        if not fields.get(name):
            fail(where, f"control lacks {name}")
    if not re.fullmatch(r"\d+", fields.get("Installed-Size", "")):
        fail(where, "Installed-Size is not a number of bytes")
    if fields.get("Require-User") != "vesk-status:vesk-status":
        fail(where, "control lacks Require-User: vesk-status:vesk-status (the service user)")
    if "conffiles" not in cm or control.extractfile(cm["conffiles"]).read().decode().split() != [CONFFILE, UCI_FILE]:
        fail(where, f"conffiles must list {CONFFILE} and {UCI_FILE}")
    for script in ("postinst", "postinst-pkg", "prerm"):
        if script not in cm or not cm[script].mode & stat.S_IXUSR:
            fail(where, f"{script} missing or not executable")
    for script, function in (("postinst", "default_postinst"), ("prerm", "default_prerm")):
        if script in cm and function not in control.extractfile(cm[script]).read().decode():
            fail(where, f"{script} does not hand over to OpenWrt's {function}")
    want = {"usr/bin/vesk-status": 0o755, "etc/init.d/vesk-status": 0o755,
            CONFFILE.lstrip("/"): 0o600, UCI_FILE.lstrip("/"): 0o644}
    files = {n: m for n, m in dm.items() if m.isfile()}
    if set(files) != set(want):
        fail(where, f"data files {sorted(files)}, want {sorted(want)}")
        return
    for name, mode in want.items():
        if files[name].mode & 0o777 != mode:
            fail(where, f"{name} mode {oct(files[name].mode & 0o777)}, want {oct(mode)}")
    for m in dm.values():
        if m.uid != 0 or m.gid != 0:
            fail(where, f"{m.name} not owned by root")
    init = data.extractfile(files["etc/init.d/vesk-status"]).read()
    if not init.startswith(b"#!/bin/sh /etc/rc.common"):
        fail(where, "init script is not a procd rc.common script")
    for p in elf_problems(data.extractfile(files["usr/bin/vesk-status"]).read(), target):
        fail(where, f"binary: {p}")


def main():
    dist = sys.argv[1] if len(sys.argv) > 1 else "dist"
    expected = sys.argv[2:] or list(TARGETS)
    names = sorted(os.listdir(dist))
    for target in expected:
        owrt = TARGETS[target][0]
        if not any(re.fullmatch(rf"vesk-status-[0-9.]+-linux-{target}\.tar\.gz", n) for n in names):
            fail(dist, f"no archive for {target}")
        if not any(n.endswith(f"_{owrt}.ipk") for n in names):
            fail(dist, f"no OpenWrt package for {owrt}")
    sums = {}
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    released = [n for n in names if n != "SHA256SUMS"]
    if set(sums) != set(released):
        fail("SHA256SUMS", f"lists {sorted(sums)}, dist holds {released}")
    for name in released:
        with open(os.path.join(dist, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != sums.get(name):
                fail(name, "checksum differs from SHA256SUMS")
        m = re.fullmatch(r"vesk-status-([0-9.]+)-linux-(\w+)\.tar\.gz", name)
        if m and m.group(2) in TARGETS:
            check_archive(os.path.join(dist, name), m.group(1), m.group(2))
            continue
        m = re.fullmatch(r"vesk-status_([0-9.]+)-1_([\w-]+)\.ipk", name)
        by_owrt = {v[0]: k for k, v in TARGETS.items()}
        if m and m.group(2) in by_owrt:
            check_ipk(os.path.join(dist, name), m.group(1), by_owrt[m.group(2)])
            continue
        fail(name, "unexpected file")
    for line in failures:
        print(line, file=sys.stderr)
    print(f"check-release: {len(released)} files, {len(failures)} problems")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
