"""A private machine for one run of qv-tunnel-helper as root: a shell script
inside `unshare --mount --net`, where /run and /usr/local/sbin (first on the
helper's own PATH) are fresh tmpfs mounts and /etc/resolv.conf is a file of
the test's own. Nothing of the machine's network, /run, WireGuard sockets or
resolver is touched. The real wg-quick, wg, nft and wireguard-go do the
work; stand-ins put in /usr/local/sbin record or misbehave where a test asks.

When the script ends, however it ends, the interface is deleted and every
process still in its network namespace (a wireguard-go) is ended by its pid;
the test then checks that none is left."""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.path.abspath(os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
HELPER = os.path.join(BUILD_DIR, "qv-tunnel-helper")
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
TOOLS = ("ip", "wg", "wg-quick", "wireguard-go", "nft", "unshare", "setpriv")
RUN_DIR = "/run/quarvelin-vpn"
RUN_CONF = RUN_DIR + "/quarvelin-vpn.conf"
RECORD = RUN_DIR + "/state"


def why_not_here():
    if os.geteuid() != 0:
        return "needs root (private mount and network namespaces); CI runs it as root"
    missing = [t for t in TOOLS if shutil.which(t, path=SYSTEM_PATH) is None]
    if missing:
        return "needs " + ", ".join(missing) + " (scripts/setup installs them)"
    return None


def need_sandbox(test):
    why = why_not_here()
    if not why:
        return
    if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
        test.fail("this run requires the root tests: " + why)
    test.skipTest(why)


PRELUDE = r"""set -u
NS=$(readlink /proc/$$/ns/net)
echo "$NS" > "$OUT/netns"
finish() {
  ip link delete dev quarvelin-vpn 2>/dev/null
  # Processes the body started in namespaces of its own, by pid.
  [ -f "$OUT/pids" ] && for pid in $(cat "$OUT/pids"); do kill -KILL "$pid" 2>/dev/null; done
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = $$ ] && continue
    [ "$(readlink $p/ns/net 2>/dev/null)" = "$NS" ] && kill -KILL "$pid" 2>/dev/null
  done
}
trap finish EXIT
mount -t tmpfs -o mode=755 tmpfs /run || exit 90
mount -t tmpfs -o mode=755 tmpfs /usr/local/sbin || exit 91
for f in "$FAKES"/*; do [ -e "$f" ] && cp "$f" /usr/local/sbin/; done
cp "$OUT/resolv.conf" "$OUT/resolv.conf.mounted" && mount --bind "$OUT/resolv.conf.mounted" /etc/resolv.conf || exit 92
ip link set lo up || exit 93
helper() { "$HELPER" "$@" 2> "$OUT/stderr"; echo $? > "$OUT/rc"; }
listing() { find /run \( -path /run/wireguard -o -path /run/mount \) -prune -o -printf '%p %m %u %y\n' | sort > "$OUT/listing"; }
# What of ours the kernel holds: the interface, routing rules, nft tables.
leftovers() {
  { ip link show quarvelin-vpn 2>/dev/null | head -1 | cut -d: -f2 | cut -d@ -f1
    ip -4 rule show | grep -v -e 'lookup local' -e 'from all lookup main$' -e 'from all lookup default$'
    ip -6 rule show | grep -v -e 'lookup local' -e 'from all lookup main$'
    nft list tables
  } | sed 's/^ *//' > "$OUT/${1:-leftovers}"
}
"""


class Sandbox:
    """A temp folder for one test: `fakes` (copied into /usr/local/sbin),
    the script's records, and the resolv.conf laid over /etc/resolv.conf."""

    def __init__(self, test):
        self.test = test
        self.out = tempfile.mkdtemp(prefix="qv-helper-")
        test.addCleanup(shutil.rmtree, self.out, True)
        self.fakes = os.path.join(self.out, "fakes")
        os.mkdir(self.fakes)
        self.write("resolv.conf", "# the machine's own\nnameserver 192.0.2.53\nsearch home.example\n")

    def fake(self, name, text):
        path = os.path.join(self.fakes, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def write(self, name, text):
        with open(os.path.join(self.out, name), "w" if isinstance(text, str) else "wb") as f:
            f.write(text)

    def read(self, name, default=None):
        try:
            with open(os.path.join(self.out, name)) as f:
                return f.read()
        except FileNotFoundError:
            return default

    def remove(self, *names):
        for name in names:
            path = os.path.join(self.out, name)
            if os.path.exists(path):
                os.remove(path)

    def run(self, body, timeout=120):
        """Runs the prelude and `body`; gives the helper's last exit code and
        standard error as the body's `helper` recorded them."""
        self.remove("rc", "stderr")
        env = {"PATH": SYSTEM_PATH, "FAKES": self.fakes, "OUT": self.out, "HELPER": HELPER}
        r = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "--", "sh", "-c", PRELUDE + body],
                           env=env, capture_output=True, timeout=timeout)
        self.test.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assert_nothing_left_running()
        rc = self.read("rc")
        return (int(rc) if rc else None), self.read("stderr")

    def assert_nothing_left_running(self):
        ns = (self.read("netns") or "").strip()
        self.test.assertTrue(ns)
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/ns/net") == ns:
                    left.append(pid)
            except OSError:
                continue
        self.test.assertEqual(left, [], "processes left in the test's network namespace")

    def lines(self, name):
        return (self.read(name) or "").splitlines()


class SandboxTest(unittest.TestCase):
    def setUp(self):
        need_sandbox(self)
        self.box = Sandbox(self)
