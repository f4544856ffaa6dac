"""The HTTPS recipe of docs/deploy.md, run as printed.

The block that follows the line "The block below is run as printed by
tests/e2e/test_docs.py" is run with sh -e, as root, in mount and network
namespaces of the test's own: /etc is an overlay there (the machine's own
is left alone) that holds the Debian package's state after installation
(the user vesk-status, /etc/vesk-status/config.yaml with a random key,
0640 root:vesk-status), and "systemctl restart vesk-status" starts the
agent as the packaged unit would: as vesk-status, with -c that file. The
recipe's own check (curl, trusting the certificate it made) must answer
with a snapshot, and the agent must have started without a warning.

Usage: python3 test_docs.py --binary path/to/vesk-status [unittest args]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ROOT = harness.ROOT
MARKER = "The block below is run as printed by tests/e2e/test_docs.py."


def recipe(doc, marker=MARKER):
    """The first ```sh block after the marker line of `doc`."""
    with open(os.path.join(ROOT, doc)) as f:
        text = f.read()
    at = text.index(marker)
    found = re.search(r"```sh\n(.*?)```", text[at:], re.S)
    return found.group(1)


# Makes the package's state in the namespace's /etc, and a systemctl that
# (re)starts the agent as the unit does; then the recipe runs as printed.
SETUP = r"""
set -e
# The agent ends with the run, whatever happens.
trap '[ -f "$WORK/agent.pid" ] && kill "$(cat "$WORK/agent.pid")" 2>/dev/null' EXIT
ip link set lo up
mount --make-rprivate /
mount -t tmpfs scratch "$WORK/ns"
mkdir "$WORK/ns/upper" "$WORK/ns/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$WORK/ns/upper,workdir=$WORK/ns/work" /etc
getent group vesk-status >/dev/null || echo 'vesk-status:x:64999:' >>/etc/group
getent passwd vesk-status >/dev/null ||
  echo 'vesk-status:x:64999:64999::/nonexistent:/usr/sbin/nologin' >>/etc/passwd
mkdir -p /etc/vesk-status
key=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
sed "s/^key:.*/key: \"$key\"/" "$EXAMPLE" >/etc/vesk-status/config.yaml
chown root:vesk-status /etc/vesk-status/config.yaml
chmod 0640 /etc/vesk-status/config.yaml
cat >"$WORK/bin/systemctl" <<'EOF'
#!/bin/bash
[ "$1 $2" = "restart vesk-status" ] || { echo "systemctl stand-in: $*" >&2; exit 1; }
[ -f "$WORK/agent.pid" ] && kill "$(cat "$WORK/agent.pid")" 2>/dev/null && sleep 0.2
setpriv --reuid=vesk-status --regid=vesk-status --clear-groups --no-new-privs \
  $EMULATOR "$AGENT" -c /etc/vesk-status/config.yaml >"$WORK/agent.out" 2>"$WORK/agent.err" </dev/null &
echo $! >"$WORK/agent.pid"
port=$(sed -n 's/^port: *//p' /etc/vesk-status/config.yaml)
i=0
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 300 ] || { cat "$WORK/agent.err" >&2; exit 1; }
  kill -0 "$(cat "$WORK/agent.pid")" 2>/dev/null || { cat "$WORK/agent.err" >&2; exit 1; }
  sleep 0.1
done
EOF
chmod 0755 "$WORK/bin/systemctl"
export PATH="$WORK/bin:$PATH"
cd /
"""


def can_run():
    needed = ("unshare", "ip", "setpriv", "openssl", "curl", "bash")
    return os.geteuid() == 0 and all(shutil.which(n) for n in needed)


@unittest.skipUnless(can_run(), "needs root, unshare, ip, setpriv, openssl, curl and bash")
class HttpsRecipe(unittest.TestCase):
    def test_the_recipe_as_printed(self):
        block = recipe("docs/deploy.md")
        work = tempfile.mkdtemp(prefix="vesk-docs-")
        try:
            os.makedirs(os.path.join(work, "ns"))
            os.makedirs(os.path.join(work, "bin"))
            script = os.path.join(work, "run.sh")
            with open(script, "w") as f:
                # The recipe itself runs in sh.
                f.write(SETUP + 'sh -e <<"RECIPE"\n' + block + "RECIPE\n")
            env = dict(os.environ, WORK=work, AGENT=harness.BINARY,
                       EMULATOR=" ".join(harness.emulator_prefix()),
                       EXAMPLE=os.path.join(ROOT, "packaging", "config.yaml.example"))
            proc = subprocess.run(["unshare", "--mount", "--net", "--", "bash", script], env=env,
                                  capture_output=True, timeout=300)
            out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
            self.assertEqual(proc.returncode, 0, "the recipe failed:\n" + err[-3000:])
            self.assertIn('"success":true', out, out[-2000:])
            self.assertIn('"hostname":', out)
            with open(os.path.join(work, "agent.err")) as f:
                agent_err = f.read()
            self.assertIn("HTTPS only: certificate /etc/vesk-status/cert.pem\n", agent_err)
            self.assertNotIn("warning", agent_err)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    harness.unittest_main()
