"""What goes wrong around the program, each case checked for the same three
things: the user gets a text, nothing saved is lost (the session file is the
old one or the new one, never half), and the process goes on answering.
Run under AddressSanitizer and UBSan as well as in the plain build."""

import json
import os
import random
import signal
import subprocess
import time
import unittest

from harness import WINDOWS, Bridge, ScriptedServer, linux_only, write_session
from tunnel_rig import TunnelRig, query, stop


def need_root(test, why):
    if os.geteuid() == 0:
        return
    if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
        test.fail("this run requires the root tests, but it does not run as root")
    test.skipTest(f"needs root ({why}); CI runs it as root")


class ServiceCase(unittest.TestCase):
    timeout_ms = "2000"

    def setUp(self):
        self.answer = lambda req: (200, b"{}")
        self.server = ScriptedServer(lambda req: (200, b'{"token": "tok"}') if req.path == "/api/login"
                                     else self.answer(req))
        self.addCleanup(self.server.stop)
        self.bridge = Bridge(args=["--http-timeout-ms", self.timeout_ms])
        self.addCleanup(self.bridge.cleanup)
        self.assertTrue(self.bridge.call("api_login", {"apiBase": self.server.url, "username": "u",
                                                       "password": "p"}).ok)
        with open(self.bridge.session_file, "rb") as f:
            self.session = f.read()

    def assert_nothing_lost(self):
        with open(self.bridge.session_file, "rb") as f:
            self.assertEqual(f.read(), self.session)
        r = self.bridge.call("vpn_active")
        self.assertTrue(r.ok, r)


class BrokenAnswers(ServiceCase):
    def test_broken_answers(self):
        random.seed(7)
        garbage = bytes(random.randrange(256) for _ in range(4096))
        send_error = f"error sending request for url ({self.server.url}/api/me)"
        cases = [
            ("connection reset before any answer", "reset", send_error),
            ("closed without a word", "drop", send_error),
            ("bytes that are not HTTP", garbage, send_error),
            ("a head, then a reset", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"",
             "request or response body error"),
            ("never answers", "hang", send_error),
            ("HTML from a broken gateway", (502, b"<html>Bad gateway</html>", {"Content-Type": "text/html"}),
             "error decoding response body"),
        ]
        for name, answer, text in cases:
            with self.subTest(name):
                self.answer = lambda req, a=answer: a
                self.assertEqual(self.bridge.call("api_me", timeout=30).err, text)
                self.assert_nothing_lost()


class ErrorStorm(ServiceCase):
    timeout_ms = "60000"

    def test_a_storm_of_server_errors(self):
        self.answer = lambda req: (503, b'{"error": "busy, try later"}')
        ids = [self.bridge.send(cmd) for cmd in ("api_me", "api_locations", "api_profiles") * 70]
        for i in ids:
            self.assertEqual(self.bridge.wait(i, timeout=60).err, "busy, try later")
        self.assertEqual(self.bridge.call("api_restore").err,
                         "could not check the saved sign-in: the service answered 503 Service Unavailable")
        self.assert_nothing_lost()


@linux_only("wine's server, which every program of the prefix shares, stays outside a private mount namespace")
class SavingFails(unittest.TestCase):
    """The session folder on a file system that is full or read-only, made in
    a private mount namespace around qv-bridge."""

    def bridge_in(self, mount):
        home = self._home = __import__("tempfile").mkdtemp(prefix="qv-fault-home-")
        config = os.path.join(home, ".config", "quarvelin-vpn")
        os.makedirs(config, mode=0o700)
        good = json.dumps({"base": self.server.url, "token": "old", "username": "old"})
        with open(os.path.join(config, "session.json"), "w") as f:
            f.write(good)
        script = mount.replace("$DIR", config) + '\nexec "$@"'
        bridge = Bridge(home=home, prefix=["unshare", "--mount", "--propagation", "private", "--",
                                           "sh", "-c", script, "sh"])
        self.addCleanup(lambda: __import__("shutil").rmtree(home, True))
        self.addCleanup(bridge.cleanup)
        return bridge, good

    def setUp(self):
        need_root(self, "a full or read-only file system in a private mount namespace")
        self.server = ScriptedServer(lambda req: (200, b'{"token": "new"}') if req.path == "/api/login"
                                     else (200, b'{"ok": true}'))
        self.addCleanup(self.server.stop)

    def test_full_or_read_only(self):
        cases = [
            # A 64 KiB file system already full but for the old session file.
            ("disk full", 'cp "$DIR/session.json" /tmp/qv-keep.$$ && mount -t tmpfs -o size=64k,mode=700 tmpfs "$DIR"'
                          ' && cp /tmp/qv-keep.$$ "$DIR/session.json" && rm /tmp/qv-keep.$$'
                          ' && (dd if=/dev/zero of="$DIR/filler" bs=4k 2>/dev/null; true)',
             "No space left on device"),
            ("read-only", 'mount --bind "$DIR" "$DIR" && mount -o remount,ro,bind "$DIR"', "Read-only file system"),
        ]
        for name, mount, why in cases:
            with self.subTest(name):
                bridge, good = self.bridge_in(mount)
                r = bridge.call("api_login", {"apiBase": self.server.url, "username": "new", "password": "p"})
                self.assertEqual(r.value, "new", "the sign-in itself holds")
                self.assertIn(f"[qv] save_session: session not saved: {why}", bridge.log_lines())
                self.assertTrue(bridge.call("api_me").ok)
                # Still inside the namespace: the old file is whole.
                restore = bridge.call("api_restore")
                self.assertEqual(restore.value, "old", restore)


class ServiceManagerMisbehaves(unittest.TestCase):
    def test_sc_that_hangs_holds_only_its_own_call(self):
        rig = TunnelRig(service="RUNNING", modes={"hang": True})
        self.addCleanup(lambda: rig.close())
        b = rig.start_bridge()
        hung = b.send("vpn_disconnect")
        pids_file = os.path.join(rig.scm, "hung.pids")
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(pids_file) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(pids_file), "the teardown's sc must have started")
            for _ in range(3):
                r = b.call("vpn_active", timeout=10)
                self.assertTrue(r.ok and r.value is None, r)
            self.assertNotIn(hung, b.order)
        finally:
            # Every hung sc, by the pid it wrote down; the next ones answer.
            # (Windows pids are not ours to signal: a hung stand-in ends
            # itself, as a killed run would, when the mode is gone.)
            rig.set_modes({})
            with open(pids_file) as f:
                for pid in f.read().split():
                    if WINDOWS:
                        break
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        # With its sc gone, the call ends the way a failed stop does.
        self.assertEqual(b.wait(hung, timeout=30).raw.get("ok", "missing"), None)

    def test_megabytes_from_a_child(self):
        rig = TunnelRig(service="RUNNING", modes={"stop_refused": True, "query_flood": 8_000_000})
        self.addCleanup(lambda: self.assertEqual(rig.close(), 0))
        b = rig.start_bridge()
        r = b.call("vpn_disconnect", timeout=60)
        self.assertTrue(r.ok, r)
        # The query said it exists (exit 0) and not that it is STOPPED: still
        # there after a refused stop, so it is removed.
        self.assertEqual(rig.take_calls(), [stop(), query(), rig.remove_call()])
        self.assertTrue(b.call("vpn_active").ok)


if __name__ == "__main__":
    unittest.main()
