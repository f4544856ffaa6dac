#!/usr/bin/env python3
"""Compiles the C files of a make build in batches, before make runs.

    scripts/make-in-batches.py JOBS [make arguments...]

Run in the build folder. It asks make what it would run (make -n) and runs
every plain compile ("CC FLAGS -c -o DIR/NAME.o SRC/NAME.c", or NAME.lo)
with others of the same flags and output folder in one compiler start, JOBS starts at a
time. Debian's clang takes about 0.13 s of processor just to start (it
loads its large shared libraries), more than a small C file costs it: a C
library of 1,300 such files builds in a fraction of the time this way.
The objects are those make would build (the same command, the same
source, the same flags); make then runs as usual and builds whatever a
batch did not, so a batch that fails costs time, never a wrong build.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BATCH = 48  # files per compiler start: several starts per folder for JOBS
PATH_FLAGS = ("-I", "-iquote", "-isystem", "-idirafter", "-include")


def absolute_paths(tokens, folder):
    """The flags with relative include paths made absolute: the batches run
    in their output folder."""
    out, pending = [], None
    for t in tokens:
        if pending:
            out.append(t if os.path.isabs(t) else os.path.join(folder, t))
            pending = None
            continue
        if t in PATH_FLAGS:
            out.append(t)
            pending = t
            continue
        for flag in PATH_FLAGS[:4]:
            if t.startswith(flag) and len(t) > len(flag) and not t.startswith(flag + "/"):
                t = flag + os.path.join(folder, t[len(flag):])
                break
        out.append(t)
    return out


def plain_compile(line):
    """(flags, output, source) of a plain C compile, else None."""
    if any(c in line for c in "|;&<>`$"):
        return None
    try:
        tokens = shlex.split(line)
    except ValueError:
        return None
    if len(tokens) < 5 or tokens[-3] != "-o" or "-c" not in tokens[:-3] or not tokens[-1].endswith(".c"):
        return None
    output, source = tokens[-2], tokens[-1]
    stem, suffix = os.path.splitext(os.path.basename(output))
    if suffix not in (".o", ".lo") or stem != os.path.basename(source)[:-2]:
        return None
    return tuple(tokens[:-3]), output, source


def main():
    jobs = max(1, int(sys.argv[1]))
    here = os.getcwd()
    listing = subprocess.run(["make", "-n", *sys.argv[2:]], capture_output=True, text=True)
    if listing.returncode != 0:
        return 0  # make itself will say why
    groups = {}
    for line in listing.stdout.splitlines():
        found = plain_compile(line)
        if found:
            flags, output, source = found
            # One folder's names are unique: the compiler names each object
            # after its source, in the folder it runs in.
            groups.setdefault((flags, os.path.dirname(output)), []).append(
                (os.path.join(here, source), os.path.join(here, output)))
    batches = []
    for (flags, _), files in groups.items():
        command = absolute_paths(list(flags), here)
        for i in range(0, len(files), BATCH):
            batches.append((command, files[i:i + BATCH]))

    def run(batch):
        command, files = batch
        scratch = tempfile.mkdtemp(prefix=".batch-", dir=here)
        try:
            subprocess.run(command + [source for source, _ in files], cwd=scratch,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for source, output in files:
                made = os.path.join(scratch, os.path.basename(source)[:-2] + ".o")
                if os.path.exists(made):
                    os.makedirs(os.path.dirname(output), exist_ok=True)
                    os.replace(made, output)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(run, batches))
    print("make-in-batches: %d compiles in %d starts" % (sum(len(s) for s in groups.values()), len(batches)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
