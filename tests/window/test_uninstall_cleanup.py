"""`quarvelin-vpn --uninstall-cleanup`: revokes the saved session at the
service, takes the tunnel down, deletes the session file, exits 0, and never
opens a window (these runs have no display at all). On Linux the tunnel is
the quarvelin-vpn interface of the wg-quick driver: the Windows service
manager (a recording `sc` on PATH) is never asked."""
import os
import shutil
import subprocess
import sys
import unittest

from harness import APP, App, DevService, Profile, RecordingService, closed_port_base

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "helper"))
from helper_sandbox import Sandbox, need_sandbox  # noqa: E402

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
        box = tunnel_sandbox(self)
        app_err = unattended_clean_up(box, "")
        self.assertEqual(app_err.splitlines(), ["[qv] wg_quick_down: taking quarvelin-vpn down (helper as root)",
                                                "[qv] wg_quick_down: quarvelin-vpn is down", DONE])
        self.assertEqual(box.lines("before"), ["quarvelin-vpn", "table inet quarvelin_vpn"],
                         "a real tunnel, kill switch and all, was up")
        self.assertEqual(box.lines("leftovers"), [], "the tunnel and its kill switch must be gone")
        self.assertEqual(self.profile.sc_calls(), [])

    def test_as_a_user_it_never_prompts(self):
        # What pkcheck (asked without --allow-user-interaction) answers, and
        # whether the helper then runs through pkexec, or the tunnel is left
        # up with the reason in the log.
        left = "[qv] wg_quick_down: quarvelin-vpn left up: "
        cases = [
            ("exit 0", True, []),
            ("exit 2", False, [left + "polkit would ask for a password, and the clean-up never asks"]),
            ("exit 1", False, [left + "polkit does not allow it"]),
            (None, False, [left + "cannot ask polkit without a prompt (pkcheck: No such file or directory)"]),
        ]
        for pkcheck, runs_pkexec, said in cases:
            with self.subTest(pkcheck=pkcheck):
                box = tunnel_sandbox(self)
                app_err = unattended_clean_up(box, "setpriv --reuid=65534 --regid=65534 --clear-groups", pkcheck)
                if runs_pkexec:
                    said = ["[qv] wg_quick_down: taking quarvelin-vpn down (helper through pkexec)",
                            "[qv] wg_quick_down: quarvelin-vpn is down"]
                self.assertEqual(app_err.splitlines(), said + [DONE])
                helper = os.path.join(os.path.dirname(APP), "qv-tunnel-helper")
                self.assertEqual(box.lines("calls/pkexec.calls"), [f"{helper} down"] if runs_pkexec else [])
                if pkcheck:
                    checked = box.lines("calls/pkcheck.calls")
                    self.assertEqual(len(checked), 1)
                    self.assertRegex(checked[0], r"^--action-id me\.quarvelin\.vpn\.tunnel --process \d+,\d+,65534$")
                    self.assertNotIn("interaction", checked[0])


def tunnel_sandbox(test):
    """A sandbox of the helper tests (private /run and network) whose files
    the unprivileged program may read."""
    box = Sandbox(test)
    need_sandbox(test)
    os.chmod(box.out, 0o755)
    key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
    box.write("conf", f"[Interface]\nPrivateKey = {key}\nAddress = 10.201.0.2/32\n\n[Peer]\n"
                      "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                      "Endpoint = 10.200.0.1:51820\nAllowedIPs = 0.0.0.0/0\n")
    bin_dir = os.path.join(box.out, "bin")
    os.mkdir(bin_dir, 0o755)
    os.mkdir(os.path.join(box.out, "calls"))
    os.chmod(os.path.join(box.out, "calls"), 0o777)  # the stand-ins may run as a user
    for tool in ("wg-quick", "wg"):
        os.symlink(shutil.which(tool, path="/usr/bin:/bin"), os.path.join(bin_dir, tool))
    # Stand-ins that record: pkexec never runs anything; pkcheck answers as the
    # test says (pkcheck.answer holds its last line).
    for tool in ("pkexec", "pkcheck"):
        with open(os.path.join(box.out, tool), "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {box.out}/calls/{tool}.calls\n'
                    f'[ -e {box.out}/{tool}.answer ] && . {box.out}/{tool}.answer\nexit 0\n')
        os.chmod(os.path.join(box.out, tool), 0o755)
    return box


def unattended_clean_up(box, run_as, pkcheck=None):
    """Brings a real tunnel up with the helper (as root), then runs the
    clean-up (`run_as` may drop to a user) with no session saved; gives its
    standard error."""
    bin_dir = os.path.join(box.out, "bin")
    box.remove("pkcheck.answer", "calls/pkexec.calls", "calls/pkcheck.calls")
    for tool in ("pkexec", "pkcheck"):
        link = os.path.join(bin_dir, tool)
        if os.path.lexists(link):
            os.remove(link)
    os.symlink(os.path.join(box.out, "pkexec"), os.path.join(bin_dir, "pkexec"))
    if pkcheck is not None:
        box.write("pkcheck.answer", pkcheck + "\n")
        os.symlink(os.path.join(box.out, "pkcheck"), os.path.join(bin_dir, "pkcheck"))
    home = os.path.join(box.out, "home")
    os.makedirs(home, exist_ok=True)
    os.chmod(home, 0o777)
    rc, err = box.run(f"""
# An installed package's helper would be found first: this build's is meant.
[ -d /usr/libexec/quarvelin-vpn ] && mount -t tmpfs tmpfs /usr/libexec/quarvelin-vpn
helper up < "$OUT/conf"
leftovers before-all
grep -x -e quarvelin-vpn -e 'table inet quarvelin_vpn' "$OUT/before-all" > "$OUT/before"
{run_as} env -i PATH={bin_dir} HOME={home} XDG_CONFIG_HOME={home} XDG_DATA_HOME={home} \\
    {APP} --uninstall-cleanup > "$OUT/app-out" 2> "$OUT/app-err"
echo $? > "$OUT/app-rc"
leftovers
""")
    box.test.assertEqual((rc, err), (0, ""))
    box.test.assertEqual((box.read("app-rc"), box.read("app-out")), ("0\n", ""))
    return box.read("app-err")


if __name__ == "__main__":
    unittest.main()
