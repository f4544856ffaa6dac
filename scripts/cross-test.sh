#!/usr/bin/env bash
# Builds the mipsel agent and unit tests (scripts/cross-build.sh) and runs them
# under qemu-user: first the static agent itself (it must start its threads,
# listen and answer), then the whole ctest suite. The end-to-end scripts find
# the emulator in VESK_EMULATOR, a command prefix split at blanks.
# JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/cross-build.sh all

build=build-mipsel
export VESK_EMULATOR="qemu-mipsel -L /usr/mipsel-linux-gnu"

# The static binary under the emulator, on a free loopback port: one keyed
# request must be answered while the listener keeps running.
python3 - "$build/vesk-status" <<'EOF'
import json, os, shlex, socket, subprocess, sys, tempfile, time, urllib.request

binary = sys.argv[1]
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
cmd = shlex.split(os.environ["VESK_EMULATOR"]) + [binary, "-port", str(port), "-key", "k"]
errors = tempfile.TemporaryFile()
agent = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=errors)
try:
    url = f"http://127.0.0.1:{port}/mtr?key=k"
    deadline = time.monotonic() + 30
    while True:
        if agent.poll() is not None:
            sys.exit(f"mipsel agent ended with status {agent.returncode}: "
                     + (errors.seek(0) or errors.read()).decode(errors="replace"))
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                body = json.load(r)
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("mipsel agent: no answer within 30 s")
            time.sleep(0.2)
    if body.get("success") is not True:
        sys.exit(f"mipsel agent: unexpected answer {body}")
    print(f"mipsel agent under qemu: listening on {port}, GET /mtr answered")
finally:
    agent.kill()
    agent.wait()
EOF

ctest --test-dir "$build" --output-on-failure -j"${JOBS:-$(nproc)}"
