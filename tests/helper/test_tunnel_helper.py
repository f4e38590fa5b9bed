"""qv-tunnel-helper, the program's one privileged part, run as it is.

Input it was not made for is refused everywhere (these checks come before
the root check). As root, the rest runs in a sandbox of its own
(helper_sandbox.py) with the real wg-quick behind a recording stand-in, so
nothing of the machine's own network, /run or WireGuard is touched."""

import os
import subprocess
import unittest

from helper_sandbox import HELPER, RECORD, SandboxTest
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
            # wg-quick hands these values to the shell unquoted, as root.
            (CONF.replace("10.201.0.2/32", "/root/*"),
             refused + 'Address holds "/root/*", which is not an IP address with an optional prefix length'),
            (CONF.replace("10.201.0.2/32", "10.201.0.2/32, $(id)"),
             refused + 'Address holds "$(id)", which is not an IP address with an optional prefix length'),
            (CONF.replace("0.0.0.0/0", "0.0.0.0/0,10.?.0.0/16"),
             refused + 'AllowedIPs holds "10.?.0.0/16", which is not an IP address with an optional prefix length'),
            (CONF.replace("[Peer]", "DNS = 10.66.0.1, /etc/*\n\n[Peer]"),
             refused + 'DNS holds "/etc/*", which is neither an IP address nor a host name'),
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



def tools_calling_real_wg_quick(box):
    """wg-quick on the helper's PATH: records its arguments, its whole
    environment and the file it was given, then hands over to the real one,
    unless the test asked it to fail (wg-quick.fail: say this, exit 1)."""
    out = box.out
    box.fake("wg-quick", f"""#!/bin/sh
printf '%s\\n' "$*" >> {out}/wg-quick.calls
tr '\\0' '\\n' < /proc/$$/environ > {out}/wg-quick.environ
[ "$1" = up ] && cat "$2" > {out}/wg-quick.conf
if [ -e {out}/wg-quick.fail ]; then cat {out}/wg-quick.fail >&2; exit 1; fi
exec /usr/bin/wg-quick "$@"
""")


class AsRoot(SandboxTest):
    def setUp(self):
        super().setUp()
        tools_calling_real_wg_quick(self.box)
        # A wg-quick on a PATH the caller might pass: must never run.
        evil = os.path.join(self.box.out, "evil")
        os.mkdir(evil)
        with open(os.path.join(evil, "wg-quick"), "w") as f:
            f.write(f"#!/bin/sh\ntouch {self.box.out}/evil-ran\n")
        os.chmod(os.path.join(evil, "wg-quick"), 0o755)
        self.box.write("input", CONF)

    def new_in_run(self):
        """What the body's `listing` found in /run (wireguard-go's sockets aside)."""
        return [line for line in self.box.lines("listing") if line not in ("/run 755 root d",)]

    def test_up_writes_only_its_files_and_runs_wg_quick_clean(self):
        rc, err = self.box.run("""
printf x > /run/before
helper up < "$OUT/input"
rm /run/before
listing
""")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.box.read("wg-quick.calls"), f"up {RUN_CONF}\n")
        self.assertEqual(self.box.read("wg-quick.conf"), CONF)
        # The folder says nothing secret; the key is root's alone; the record
        # is for everyone to read.
        self.assertEqual(self.new_in_run(), [f"{RUN_DIR} 755 root d", f"{RUN_DIR}/lock 600 root f",
                                             f"{RUN_CONF} 600 root f", f"{RECORD} 644 root f"])

    def test_the_callers_environment_never_reaches_wg_quick(self):
        rc, _ = self.box.run("""
env QV_LEAK=1 LD_PRELOAD=/nonexistent.so HOME=/nowhere PATH="$OUT/evil:/usr/bin" \\
    WG_QUICK_USERSPACE_IMPLEMENTATION="$OUT/evil/wg-quick" "$HELPER" up < "$OUT/input" 2> "$OUT/stderr"
echo $? > "$OUT/rc"
""")
        self.assertEqual(rc, 0, self.box.read("stderr"))
        self.assertIsNone(self.box.read("evil-ran"))
        self.assertEqual(sorted(self.box.read("wg-quick.environ").split()), ["LC_ALL=C", "PATH=" + FIXED_PATH])

    def test_a_failing_wg_quick_is_reported_in_its_own_words_and_leaves_nothing(self):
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
                self.box.write("wg-quick.fail", said)
                rc, err = self.box.run('helper up < "$OUT/input"\nlisting\nleftovers\n')
                self.assertEqual((rc, err), (1, reported))
                self.assertEqual(self.new_in_run(), [f"{RUN_DIR} 755 root d", f"{RUN_DIR}/lock 600 root f"])
                self.assertEqual(self.box.lines("leftovers"), [], "the kill switch loaded for it must go too")

    def test_planted_links_and_foreign_folders(self):
        cases = [
            # (what is planted, helper exit, its words, what must hold afterwards)
            (f'mkdir "$OUT/elsewhere"; ln -s "$OUT/elsewhere" {RUN_DIR}', 1,
             f"qv-tunnel-helper: {RUN_DIR} is not a folder; refusing to write there\n", 'ls -A "$OUT/elsewhere"', ""),
            (f"mkdir {RUN_DIR}; chown 65534 {RUN_DIR}", 1,
             f"qv-tunnel-helper: {RUN_DIR} is not a folder owned by root; refusing to write there\n",
             f"ls -A {RUN_DIR}", ""),
            (f'printf precious > "$OUT/victim"; mkdir -m 755 {RUN_DIR}; ln -s "$OUT/victim" {RUN_CONF}', 0, "",
             'cat "$OUT/victim"; echo; stat -c "%F %a" ' + RUN_CONF, "precious\nregular file 600\n"),
            (f"printf precious > /run/victim; mkdir -m 755 {RUN_DIR}; ln /run/victim {RUN_CONF}", 0, "",
             "cat /run/victim; echo; stat -c '%F %a %h' " + RUN_CONF, "precious\nregular file 600 1\n"),
            (f'printf precious > "$OUT/victim"; mkdir -m 755 {RUN_DIR}; ln -s "$OUT/victim" {RECORD}', 0, "",
             'cat "$OUT/victim"; echo; stat -c "%F %a" ' + RECORD, "precious\nregular file 644\n"),
            (f"mkdir -m 777 {RUN_DIR}", 0, "", f"stat -c '%a' {RUN_DIR}", "755\n"),
        ]
        for plant, code, said, check, after in cases:
            with self.subTest(plant=plant):
                rc, err = self.box.run(f'{plant}\nhelper up < "$OUT/input"\n{{ {check}; }} > "$OUT/after"\n')
                self.assertEqual((rc, err), (code, said))
                self.assertEqual(self.box.read("after"), after)

    def test_down_takes_everything_of_ours_and_nothing_else(self):
        veth = "ip link add quarvelin-vpn type veth peer name qv-peer"
        cases = [
            # (before, helper exit, its words, interface afterwards)
            ("", 0, "", False),
            ('helper up < "$OUT/input"', 0, "", False),
            # wg-quick's down fails: the interface goes all the same.
            ('helper up < "$OUT/input"; echo "wg-quick: nope" > "$OUT/wg-quick.fail"', 0, "", False),
            # Deleted behind our back: its routing rules and wg-quick's table go too.
            ('helper up < "$OUT/input"; ip link delete dev quarvelin-vpn', 0, "", False),
            # An interface of that name that we did not bring up is not ours to
            # remove: without our folder nothing is ours, with it, it is said.
            (veth, 0, "", True),
            (f"{veth}; mkdir -m 755 {RUN_DIR}", 1,
             "qv-tunnel-helper: a quarvelin-vpn interface that this helper did not bring up is there; "
             "it is left as it is\n", True),
        ]
        for before, code, said, stays in cases:
            with self.subTest(before=before):
                self.box.remove("wg-quick.fail")
                rc, err = self.box.run(f"""{before}
helper down
"$HELPER" status > /dev/null; echo $? > "$OUT/status"
leftovers
listing
""")
                self.assertEqual((rc, err), (code, said))
                self.assertEqual(self.box.read("status"), "1\n")
                self.assertEqual(self.box.lines("leftovers"), ["quarvelin-vpn"] if stays else [])
                self.assertFalse([l for l in self.box.lines("listing") if l.startswith((RUN_CONF, RECORD))],
                                 "neither the key nor the record may outlive the tunnel")
                if before in ("", veth):
                    self.assertEqual(self.new_in_run(), [], "a take-down with nothing up makes nothing under /run")

    def test_status(self):
        rc, _ = self.box.run("""helper status
mv "$OUT/stderr" "$OUT/none-stderr"
ip link add quarvelin-vpn type veth peer name qv-peer
"$HELPER" status > "$OUT/foreign"; echo $? >> "$OUT/foreign"
ip link delete quarvelin-vpn
"$HELPER" up < "$OUT/input" 2>/dev/null
"$HELPER" status > "$OUT/root"; echo $? >> "$OUT/root"
setpriv --reuid=65534 --regid=65534 --clear-groups "$HELPER" status > "$OUT/user"; echo $? >> "$OUT/user"
ip link set dev quarvelin-vpn down
"$HELPER" status > "$OUT/link-down"; echo $? >> "$OUT/link-down"
""")
        self.assertEqual(rc, 1)
        peer = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="
        up = f"tunnel: up\nkill switch: on\npeer: {peer}\nto take down: yes\n0\n"
        self.assertEqual(self.box.read("foreign"), "tunnel: down (the interface is not one this program brought up)\n"
                         "kill switch: off\npeer: \nto take down: no\n1\n")
        # Without root the same answer, from the kernel and the record alone.
        self.assertEqual((self.box.read("root"), self.box.read("user")), (up, up))
        self.assertEqual(self.box.read("link-down"), "tunnel: down (the interface is down)\nkill switch: on\n"
                         f"peer: {peer}\nto take down: yes\n1\n")


if __name__ == "__main__":
    unittest.main()
