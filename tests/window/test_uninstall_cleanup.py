"""`quarvelin-vpn --uninstall-cleanup`: revokes the saved session at the
service, takes the tunnel down, deletes the session file, exits 0, and never
opens a window (these runs have no display at all). On Linux the tunnel is
the quarvelin-vpn interface of the wg-quick driver: the Windows service
manager (a recording `sc` on PATH) is never asked."""
import os
import shutil
import subprocess
import unittest

from harness import APP, App, DevService, Profile, RecordingService, closed_port_base

REVOKED = "[qv] cleanup: server session revoked"
DONE = "[qv] cleanup: done"
IP = shutil.which("ip", path="/usr/sbin:/usr/bin:/sbin:/bin")


def run_cleanup(profile, args, path=None, netns=None):
    binary, args = (IP, ["netns", "exec", netns, APP, *args]) if netns else (APP, args)
    app = App(binary, args, profile.env(path=path))
    try:
        code = app.wait(60)
        return code, app.stdout(), app.stderr()
    finally:
        app.kill()


class AgainstTheLocalService(unittest.TestCase):
    def setUp(self):
        self.service = DevService()
        self.profile = Profile()

    def tearDown(self):
        self.service.close()
        self.profile.close()

    def test_revokes_then_stops_and_forgets_wherever_the_argument_stands(self):
        for args in (["--uninstall-cleanup"],
                     ["-v", "--uninstall-cleanup", "report.txt"],
                     ["--uninstall-cleanup", "--uninstall-cleanup"]):
            with self.subTest(args=args):
                token = self.service.login()
                self.profile.write_session(self.service.api, token)
                before = len(self.service.requests())

                code, out, err = run_cleanup(self.profile, args)

                self.assertEqual(code, 0, err)
                self.assertEqual(out, "")
                self.assertEqual(err.splitlines(), [REVOKED, DONE])
                # The service logs a request once it has answered, from its own
                # thread, so its log may list the two in either order; the
                # order they are sent in is checked against the recording server.
                self.assertCountEqual(self.service.requests_after(before, 2),
                                      ["POST /api/disconnect 200", "POST /api/logout 200"])
                self.assertEqual(self.service.status_of("GET", "/api/me", token), 401,
                                 "the token must be revoked at the service")
                self.assertFalse(os.path.exists(self.profile.session_file))
                self.assertEqual(self.profile.sc_calls(), [])


class RequestsAndFailures(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()

    def tearDown(self):
        self.profile.close()

    def test_requests_carry_the_saved_token_one_after_the_other(self):
        # The service refuses both: the clean-up treats that like success.
        service = RecordingService(status=401)
        try:
            self.profile.write_session(service.base, "tok-\u00e9\"x", username="someone")
            code, _, err = run_cleanup(self.profile, ["--uninstall-cleanup"])
        finally:
            service.close()
        self.assertEqual(code, 0)
        self.assertEqual(err.splitlines(), [REVOKED, DONE])
        self.assertEqual([(r["method"], r["path"]) for r in service.requests],
                         [("POST", "/api/disconnect"), ("POST", "/api/logout")])
        disconnect, logout = service.requests
        for r in service.requests:
            self.assertEqual(r["headers"].get("authorization"), "Bearer tok-\u00c3\u00a9\"x")
        self.assertEqual(disconnect["headers"].get("content-type"), "application/json")
        self.assertEqual(disconnect["body"], b"{}")
        self.assertEqual(logout["body"], b"")
        self.assertNotIn("content-type", logout["headers"])
        self.assertFalse(os.path.exists(self.profile.session_file))

    def test_without_a_usable_session_nothing_is_sent_but_the_rest_runs(self):
        service = RecordingService()
        try:
            for name, raw in (("no file", None),
                              ("malformed", '{"base": "' + service.base + '", "token": 5, "username": "x"}'),
                              ("not json", "not json at all")):
                with self.subTest(name):
                    if raw is not None:
                        self.profile.write_session(None, None, raw=raw)
                    code, out, err = run_cleanup(self.profile, ["--uninstall-cleanup"])
                    self.assertEqual(code, 0)
                    self.assertEqual(out, "")
                    self.assertEqual(err.splitlines(), [DONE])
                    self.assertFalse(os.path.exists(self.profile.session_file))
        finally:
            service.close()
        self.assertEqual(service.requests, [])

    def test_a_session_the_service_never_heard_of_is_not_called_revoked(self):
        closed = closed_port_base()
        not_revoked = "[qv] cleanup: server session not revoked: "
        proxy = RecordingService(status=407)
        try:
            cases = [
                ("nothing listens", closed, {}, f"error sending request for url ({closed}/api/logout)"),
                ("empty base", "", {}, "builder error: relative URL without a base"),
                ("no host", "http:///api", {}, "builder error: empty host"),
                # A forwarding proxy that wants credentials answers in the service's place.
                ("proxy asks for credentials", "http://service.example.invalid", {"http_proxy": proxy.base},
                 "error sending request for url (http://service.example.invalid/api/logout)"),
            ]
            for name, base, env, why in cases:
                with self.subTest(name):
                    self.profile.write_session(base, "tok")
                    app = App(APP, ["--uninstall-cleanup"], self.profile.env(extra=env))
                    try:
                        code = app.wait(60)
                        err = app.stderr()
                    finally:
                        app.kill()
                    self.assertEqual(code, 0)
                    self.assertEqual(err.splitlines(), [not_revoked + why, DONE])
                    self.assertFalse(os.path.exists(self.profile.session_file))
        finally:
            proxy.close()

    def test_nothing_on_path_is_passed_over(self):
        empty = os.path.join(self.profile.root, "empty-path")
        os.mkdir(empty)
        code, _, err = run_cleanup(self.profile, ["--uninstall-cleanup"], path=empty)
        self.assertEqual(code, 0)
        self.assertEqual(err.splitlines(), [DONE])

    def test_a_running_tunnel_is_taken_down(self):
        if os.geteuid() != 0:
            if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
                self.fail("this run requires the root tests, but it does not run as root")
            self.skipTest("needs root for a network namespace with a quarvelin-vpn interface; CI runs it as root")
        netns = f"qvcl{os.getpid() % 100000}"
        subprocess.run([IP, "netns", "add", netns], check=True)
        self.addCleanup(subprocess.run, [IP, "netns", "del", netns])
        # Any interface of that name stands in for the tunnel: the clean-up
        # must remove it through the privileged helper (run directly: root).
        subprocess.run([IP, "-n", netns, "link", "add", "quarvelin-vpn", "type", "veth", "peer", "name", "qv-peer"],
                       check=True)
        code, _, err = run_cleanup(self.profile, ["--uninstall-cleanup"], netns=netns)
        self.assertEqual(code, 0)
        self.assertEqual(err.splitlines(), ["[qv] wg_quick_down: taking quarvelin-vpn down (helper as root)",
                                            "[qv] wg_quick_down: quarvelin-vpn is down", DONE])
        shown = subprocess.run([IP, "-n", netns, "link", "show", "quarvelin-vpn"], capture_output=True)
        self.assertNotEqual(shown.returncode, 0, "the tunnel's interface must be gone")
        self.assertEqual(self.profile.sc_calls(), [])


if __name__ == "__main__":
    unittest.main()
