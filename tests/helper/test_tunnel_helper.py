"""qv-tunnel-helper, the program's one privileged part, run as it is.

Input it was not made for is refused everywhere (these checks come before
the root check). As root, the rest runs inside a private mount and network
namespace: /run is a fresh tmpfs and /usr/local/sbin (first on the helper's
own PATH) holds a recording wg-quick and ip, so nothing of the machine's own
network, /run or WireGuard is touched."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

BUILD_DIR = os.path.abspath(os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
HELPER = os.path.join(BUILD_DIR, "qv-tunnel-helper")
KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
CONF = (f"[Interface]\nPrivateKey = {KEY}\nAddress = 10.201.0.2/32\n\n"
        "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
        "Endpoint = 10.200.0.1:51820\nAllowedIPs = 0.0.0.0/0\n")
USAGE = "usage: qv-tunnel-helper up|down|status"
FIXED_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
RUN_DIR = "/run/quarvelin-vpn"
RUN_CONF = RUN_DIR + "/quarvelin-vpn.conf"
BANNER = "\u250c\u2500\u2500\u2510\n\u2502   Running wireguard-go is not required   \u2502\n\u2514\u2500\u2500\u2518\n"


def is_root():
    return os.geteuid() == 0


def need_root(test):
    if is_root():
        return
    if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
        test.fail("this run requires the root tests, but it does not run as root")
    test.skipTest("needs root (private mount and network namespaces); CI runs it as root")


def run_helper(args, stdin=b"", user=None):
    cmd = [HELPER, *args]
    if user is not None:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *cmd]
    return subprocess.run(cmd, input=stdin, capture_output=True, timeout=30)


class RefusedInput(unittest.TestCase):
    """Everything here fails before anything is written or run."""

    def run_checked(self, args, stdin=b""):
        before = os.lstat(RUN_CONF).st_mtime_ns if os.path.lexists(RUN_CONF) else None
        r = run_helper(args, stdin)
        after = os.lstat(RUN_CONF).st_mtime_ns if os.path.lexists(RUN_CONF) else None
        self.assertEqual(before, after, "a refused call must not touch the configuration file")
        self.assertEqual(r.stdout, b"")
        return r

    def test_usage(self):
        for args in ([], ["bogus"], ["UP"], ["--help"], ["up", "extra"], ["status", "quarvelin-vpn"],
                     ["down", "/etc/passwd"], ["up", "--", "x"]):
            with self.subTest(args=args):
                r = self.run_checked(args, CONF.encode())
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.decode().startswith("qv-tunnel-helper: "), r.stderr)
                self.assertIn(USAGE, r.stderr.decode())

    def test_configurations_refused(self):
        refused = "qv-tunnel-helper: tunnel configuration refused: "
        cases = [
            (CONF + "PostUp = touch /tmp/owned\n", refused + "it holds a PostUp line, which would run a command as root"),
            (" predown=id\n" + CONF, refused + "it holds a PreDown line, which would run a command as root"),
            (CONF + "SaveConfig = true\n", refused + "SaveConfig = true would let wg-quick rewrite it"),
            (CONF + "#" * (64 * 1024), refused + "it is larger than 64 KiB"),
            (CONF.encode() + b"# \xff\xfe\n", refused + "it is not UTF-8 text"),
            (b"Post\x00Up = id\n" + CONF.encode(), refused + "it holds control characters"),
            ("", "qv-tunnel-helper: no configuration on standard input"),
        ]
        for conf, said in cases:
            data = conf if isinstance(conf, bytes) else conf.encode()
            with self.subTest(conf=data[:40]):
                r = self.run_checked(["up"], data)
                self.assertEqual(r.returncode, 3)
                self.assertEqual(r.stderr.decode(), said + "\n")

    def test_the_size_limit_takes_exactly_64_kib(self):
        # Past the input checks comes the root check: as someone else, "must
        # run as root" shows a configuration was let through.
        user = 65534 if is_root() else None
        cases = [
            (64 * 1024, 4, "qv-tunnel-helper: must run as root\n"),
            (64 * 1024 + 1, 3, "qv-tunnel-helper: tunnel configuration refused: it is larger than 64 KiB\n"),
        ]
        for size, code, said in cases:
            with self.subTest(size=size):
                data = (CONF + "#" * (size - len(CONF))).encode()
                self.assertEqual(len(data), size)
                r = run_helper(["up"], data, user=user)
                self.assertEqual((r.returncode, r.stderr.decode()), (code, said))

    def test_an_endless_input_is_cut_off(self):
        # Far more than the limit: the helper stops reading and refuses.
        r = self.run_checked(["up"], CONF.encode() * 100000)
        self.assertEqual(r.returncode, 3)
        self.assertIn("larger than 64 KiB", r.stderr.decode())

    def test_privileged_verbs_need_root(self):
        user = 65534 if is_root() else None  # as root, drop to nobody to see the refusal
        for verb, stdin in (("up", CONF.encode()), ("down", b"")):
            with self.subTest(verb=verb):
                r = run_helper([verb], stdin, user=user)
                self.assertEqual(r.returncode, 4)
                self.assertEqual(r.stderr.decode(), "qv-tunnel-helper: must run as root\n")
        # Asking whether the interface exists needs no rights at all.
        self.assertIn(run_helper(["status"], user=user).returncode, (0, 1))


class AsRoot(unittest.TestCase):
    """Each case runs a shell script inside `unshare --mount --net`."""

    def setUp(self):
        need_root(self)
        self.out = tempfile.mkdtemp(prefix="qv-helper-")
        self.addCleanup(shutil.rmtree, self.out, True)
        fakes = os.path.join(self.out, "fakes")
        os.mkdir(fakes)
        # wg-quick that records its arguments, its whole environment and the
        # file it was given; "down" removes the interface as the real one does.
        self.write_exec(os.path.join(fakes, "wg-quick"), f"""#!/bin/sh
OUT={self.out}
{{ printf '%s\\n' "$*"; }} >> "$OUT/wg-quick.calls"
tr '\\0' '\\n' < /proc/$$/environ > "$OUT/wg-quick.environ"
[ "$1" = up ] && cat "$2" > "$OUT/wg-quick.conf"
if [ -e "$OUT/wg-quick.fail" ]; then cat "$OUT/wg-quick.fail" >&2; exit 1; fi
[ "$1" = down ] && /usr/sbin/ip link delete dev quarvelin-vpn
exit 0
""")
        self.write_exec(os.path.join(fakes, "ip"), f"""#!/bin/sh
printf '%s\\n' "$*" >> {self.out}/ip.calls
exec /usr/sbin/ip "$@"
""")
        # A wg-quick on a PATH the caller might pass: must never run.
        evil = os.path.join(self.out, "evil")
        os.mkdir(evil)
        self.write_exec(os.path.join(evil, "wg-quick"), f"#!/bin/sh\ntouch {self.out}/evil-ran\n")
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "FAKES": fakes, "OUT": self.out, "HELPER": HELPER}

    @staticmethod
    def write_exec(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def in_namespace(self, body):
        """Runs `body` after the prelude; gives the helper's exit code and
        standard error as recorded by the body (rc / stderr files)."""
        script = """set -u
mount -t tmpfs -o mode=755 tmpfs /run || exit 90
mount -t tmpfs -o mode=755 tmpfs /usr/local/sbin || exit 91
cp "$FAKES/wg-quick" "$FAKES/ip" /usr/local/sbin/ || exit 92
ip link set lo up || exit 93
find /run -printf '%p %m %u %y\n' | sort > "$OUT/baseline"
helper() { "$HELPER" "$@" 2> "$OUT/stderr"; echo $? > "$OUT/rc"; }
listing() { find /run -printf '%p %m %u %y\\n' | sort > "$OUT/listing"; }
""" + body
        r = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "--", "sh", "-c", script],
                           env=self.env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return int(self.read("rc")), self.read("stderr")

    def read(self, name, default=None):
        try:
            with open(os.path.join(self.out, name)) as f:
                return f.read()
        except FileNotFoundError:
            return default

    def new_in_run(self):
        """What the body's `listing` found in /run beyond what the prelude made."""
        baseline = set(self.read("baseline").splitlines())
        return [line for line in self.read("listing").splitlines() if line not in baseline]

    def write(self, name, text):
        with open(os.path.join(self.out, name), "w") as f:
            f.write(text)

    def test_up_writes_only_its_file_root_only_and_runs_wg_quick_clean(self):
        self.write("input", CONF)
        rc, err = self.in_namespace("""
printf x > /run/before
helper up < "$OUT/input"
rm /run/before
listing
""")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.read("wg-quick.calls"), f"up {RUN_CONF}\n")
        self.assertEqual(self.read("wg-quick.conf"), CONF)
        self.assertEqual(self.new_in_run(), [f"{RUN_DIR} 700 root d", f"{RUN_CONF} 600 root f"])

    def test_the_callers_environment_never_reaches_wg_quick(self):
        self.write("input", CONF)
        rc, _ = self.in_namespace("""
env QV_LEAK=1 LD_PRELOAD=/nonexistent.so HOME=/nowhere PATH="$OUT/evil:/usr/bin" \\
    WG_QUICK_USERSPACE_IMPLEMENTATION="$OUT/evil/wg-quick" "$HELPER" up < "$OUT/input" 2> "$OUT/stderr"
echo $? > "$OUT/rc"
""")
        self.assertEqual(rc, 0, self.read("stderr"))
        self.assertIsNone(self.read("evil-ran"))
        self.assertEqual(sorted(self.read("wg-quick.environ").split()), ["LC_ALL=C", "PATH=" + FIXED_PATH])

    def test_a_failing_wg_quick_is_reported_in_its_own_words_and_leaves_no_key(self):
        self.write("input", CONF)
        cases = [
            # (what wg-quick says as it fails, what the helper says)
            ("[#] ip link add quarvelin-vpn type wireguard\nError: Unknown device type.\n"
             "[!] Missing WireGuard kernel module. Falling back to slow userspace implementation.\n"
             + BANNER + f"[#] wg setconf quarvelin-vpn /dev/fd/63\nKey is not the correct length: `{KEY}'\n"
             "Configuration parsing error\n[#] ip link delete dev quarvelin-vpn\n",
             "Key is not the correct length: `(key hidden)'\nConfiguration parsing error\n"),
            ("", "wg-quick up failed (exit code: 1)\n"),
        ]
        for said, reported in cases:
            with self.subTest(said=said[:30]):
                self.write("wg-quick.fail", said)
                rc, err = self.in_namespace('helper up < "$OUT/input"\nlisting\n')
                self.assertEqual((rc, err), (1, reported))
                self.assertEqual(self.new_in_run(), [f"{RUN_DIR} 700 root d"])

    def test_planted_links_and_foreign_folders(self):
        self.write("input", CONF)
        cases = [
            # (what is planted, helper exit, its words, what must hold afterwards)
            (f'mkdir "$OUT/elsewhere"; ln -s "$OUT/elsewhere" {RUN_DIR}', 1,
             f"qv-tunnel-helper: {RUN_DIR} is not a folder; refusing to write there\n", 'ls -A "$OUT/elsewhere"'),
            (f"mkdir {RUN_DIR}; chown 65534 {RUN_DIR}", 1,
             f"qv-tunnel-helper: {RUN_DIR} is not a folder owned by root; refusing to write there\n",
             f"ls -A {RUN_DIR}"),
            (f'printf precious > "$OUT/victim"; mkdir -m 700 {RUN_DIR}; ln -s "$OUT/victim" {RUN_CONF}', 0, "",
             'cat "$OUT/victim"; echo; stat -c "%F %a" ' + RUN_CONF),
            (f"printf precious > /run/victim; mkdir -m 700 {RUN_DIR}; ln /run/victim {RUN_CONF}", 0, "",
             "cat /run/victim; echo; stat -c '%F %a %h' " + RUN_CONF),
            (f"mkdir -m 777 {RUN_DIR}", 0, "", f"stat -c '%a' {RUN_DIR}"),
        ]
        expected_after = ["", "", "precious\nregular file 600\n", "precious\nregular file 600 1\n", "700\n"]
        for (plant, code, said, check), after in zip(cases, expected_after):
            with self.subTest(plant=plant):
                rc, err = self.in_namespace(f'{plant}\nhelper up < "$OUT/input"\n{{ {check}; }} > "$OUT/after"\n')
                self.assertEqual((rc, err), (code, said))
                self.assertEqual(self.read("after"), after)

    def test_down(self):
        veth = "ip link add quarvelin-vpn type veth peer name qv-peer"
        write_conf = f'mkdir -m 700 {RUN_DIR}; cp "$OUT/input" {RUN_CONF}'
        folder = [f"{RUN_DIR} 700 root d"]
        cases = [
            # (before, wg-quick fails, runs of wg-quick, runs of ip, left in /run)
            ("", False, None, None, []),
            (write_conf, False, None, None, folder),
            (f"{veth}; {write_conf}", False, f"down {RUN_CONF}\n", None, folder),
            (veth, False, None, "link delete dev quarvelin-vpn\n", []),
            (f"{veth}; {write_conf}", True, f"down {RUN_CONF}\n", "link delete dev quarvelin-vpn\n", folder),
        ]
        self.write("input", CONF)
        for before, wg_fails, wg_runs, ip_runs, left in cases:
            with self.subTest(before=before, wg_fails=wg_fails):
                for name in ("wg-quick.calls", "ip.calls", "wg-quick.fail"):
                    if os.path.exists(os.path.join(self.out, name)):
                        os.remove(os.path.join(self.out, name))
                if wg_fails:
                    self.write("wg-quick.fail", "wg-quick: `quarvelin-vpn' is not a WireGuard interface\n")
                rc, _ = self.in_namespace(f"""{before}
helper down
"$HELPER" status; echo $? > "$OUT/status"
listing
""")
                self.assertEqual(rc, 0)
                self.assertEqual(self.read("status"), "1\n", "the interface must be gone")
                self.assertEqual(self.read("wg-quick.calls"), wg_runs)
                self.assertEqual(self.read("ip.calls"), ip_runs)
                self.assertNotIn(RUN_CONF, self.read("listing"), "the configuration must not outlive the tunnel")
                self.assertEqual(self.new_in_run(), left, "a take-down makes nothing under /run")

    def test_status(self):
        rc, _ = self.in_namespace("""helper status
"$HELPER" status; echo $? > "$OUT/absent"
ip link add quarvelin-vpn type veth peer name qv-peer
setpriv --reuid=65534 --regid=65534 --clear-groups "$HELPER" status; echo $? > "$OUT/present"
""")
        self.assertEqual((rc, self.read("absent"), self.read("present")), (1, "1\n", "0\n"))


if __name__ == "__main__":
    unittest.main()
