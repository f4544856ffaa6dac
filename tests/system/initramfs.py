#!/usr/bin/env python3
"""The guest's initramfs for scripts/system-test.sh, and the kernel modules
it carries.

  initramfs.py modules --tree LIB_MODULES_DIR --out DIR NAME...
      copies the named modules and every module they depend on (the
      "depends=" field of each module's information, since the kernel
      package has no modules.dep) into DIR, with DIR/load-order listing them
      so that each comes after those it needs.

  initramfs.py build --guest DIR --busybox FILE --agent FILE [--floor FILE]
                     --modules DIR --key KEY --blob-size N --out FILE
      writes a gzip-compressed cpio archive (the kernel's "newc" format,
      written here: no cpio program, and device nodes need no privileges)
      holding the guest tree DIR (init, control server pages, /etc), busybox,
      the agent, the floor program, the modules, the agent's configuration
      file and a file of N bytes for the traffic check. Every entry belongs
      to root and has the time 0, so the same inputs give the same archive.
"""

import argparse
import gzip
import os
import re
import shutil
import stat
import sys

NEWC_MAGIC = b"070701"


class Newc:
    """A writer of the newc cpio format: per entry a header of 13 eight-digit
    hexadecimal fields, the name with its zero byte, the data, each padded
    to four bytes; a TRAILER!!! entry ends the archive."""

    def __init__(self, out):
        self.out = out
        self.ino = 0
        self.names = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0), nlink=1):
        assert name not in self.names, name
        self.names.add(name)
        self.ino += 1
        encoded = name.encode() + b"\0"
        fields = (self.ino, mode, 0, 0, nlink, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0)
        header = NEWC_MAGIC + b"".join(b"%08X" % f for f in fields)
        self.out.write(header + encoded + b"\0" * (-(len(header) + len(encoded)) % 4))
        self.out.write(data + b"\0" * (-len(data) % 4))

    def directory(self, name, perm=0o755):
        self._entry(name, stat.S_IFDIR | perm, nlink=2)

    def file(self, name, data, perm=0o644):
        self._entry(name, stat.S_IFREG | perm, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor, perm=0o600):
        self._entry(name, stat.S_IFCHR | perm, rdev=(major, minor))

    def close(self):
        self._entry("TRAILER!!!", 0)


def module_depends(path):
    # The module information section holds "name=value" texts, each ended
    # by a zero byte; the kernel's module tools read "depends=" from it.
    with open(path, "rb") as f:
        found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    return [d.decode() for d in found.group(1).split(b",") if d] if found else []


def pick_modules(tree, out, names):
    files = {}
    for folder, _, entries in os.walk(tree):
        for entry in entries:
            if entry.endswith(".ko"):
                files[entry[:-3].replace("-", "_")] = os.path.join(folder, entry)
    order, visiting = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        if name not in files:
            sys.exit("initramfs.py: no module %s under %s" % (name, tree))
        if name in visiting:
            sys.exit("initramfs.py: modules depend on each other in a circle at %s" % name)
        visiting.add(name)
        for dependency in module_depends(files[name]):
            visit(dependency)
        order.append(name)

    for name in names:
        visit(name)
    os.makedirs(out, exist_ok=True)
    for name in order:
        shutil.copyfile(files[name], os.path.join(out, name + ".ko"))
    with open(os.path.join(out, "load-order"), "w") as f:
        f.write("".join(name + "\n" for name in order))
    print("modules: " + " ".join(order))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def add_tree(archive, root, prefix=""):
    """The files of `root` below `prefix`, executables kept executable."""
    for folder, dirs, entries in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        base = prefix + ("" if rel == "." else rel + "/")
        for d in dirs:
            if base + d not in archive.names:
                archive.directory(base + d)
        for entry in sorted(entries):
            path = os.path.join(folder, entry)
            perm = 0o755 if os.access(path, os.X_OK) else 0o644
            archive.file(base + entry, read(path), perm)


def build(args):
    with open(args.out, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, compresslevel=6) as gz:
        archive = Newc(gz)
        for d in ("bin", "sbin", "usr", "usr/bin", "usr/sbin", "dev", "proc", "sys", "tmp", "mnt", "etc",
                  "etc/vesk-status", "lib", "lib/modules", "www", "root"):
            archive.directory(d, 0o1777 if d == "tmp" else 0o755)
        # The kernel opens the console before /init runs, and this kernel
        # does not mount devtmpfs by itself.
        archive.char_device("dev/console", 5, 1)
        archive.char_device("dev/null", 1, 3, 0o666)
        archive.file("bin/busybox", read(args.busybox), 0o755)
        archive.symlink("bin/sh", "busybox")
        archive.file("usr/bin/vesk-status", read(args.agent), 0o755)
        if args.floor:
            archive.file("usr/bin/floor-agent", read(args.floor), 0o755)
        for entry in sorted(os.listdir(args.modules)):
            archive.file("lib/modules/" + entry, read(os.path.join(args.modules, entry)))
        archive.file("etc/vesk-status/config.yaml",
                     ('port: 8080\nmode: 0\nkey: "%s"\n' % args.key).encode(), 0o600)
        if args.tls_cert:
            # A second agent serves HTTPS with these (ECDSA P-256).
            archive.file("etc/vesk-status/cert.pem", read(args.tls_cert), 0o644)
            archive.file("etc/vesk-status/key.pem", read(args.tls_key), 0o600)
        # Known-size traffic for the interface check; any bytes will do.
        archive.file("www/blob", bytes(i % 251 for i in range(args.blob_size)))
        add_tree(archive, args.guest)
        archive.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    modules = sub.add_parser("modules")
    modules.add_argument("--tree", required=True)
    modules.add_argument("--out", required=True)
    modules.add_argument("names", nargs="+")
    archive = sub.add_parser("build")
    archive.add_argument("--guest", required=True)
    archive.add_argument("--busybox", required=True)
    archive.add_argument("--agent", required=True)
    archive.add_argument("--floor")
    archive.add_argument("--modules", required=True)
    archive.add_argument("--key", required=True)
    archive.add_argument("--tls-cert")
    archive.add_argument("--tls-key")
    archive.add_argument("--blob-size", type=int, required=True)
    archive.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.command == "modules":
        pick_modules(args.tree, args.out, args.names)
    else:
        build(args)


if __name__ == "__main__":
    main()
