"""Every road through the tunnel bring-up, driven through qv-bridge against
qv-devservice and the fake service manager. Each test checks the log lines,
the exact command lines of every child run, the configuration file and the
active profile."""

import os
import unittest

from harness import assert_owner_only, linux_only
from tunnel_rig import DevAccount, TunnelRig, query, start, stop

# A name with a slash, a blank, a question mark and a non-ASCII letter: it must
# travel as one path segment.
PROFILE = "home/laptop ü?"


class BringUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.account = DevAccount()
        cls.account.create_profile(PROFILE)
        cls.expected_conf = cls.account.conf(PROFILE)

    @classmethod
    def tearDownClass(cls):
        cls.account.stop()

    def rig(self, **kw):
        rig = TunnelRig(**kw)
        self.addCleanup(lambda: self.assertEqual(rig.close(), 0))
        self.account.sign_in(rig.start_bridge())
        rig.take_logs()
        return rig

    def assert_conf_written(self, rig):
        self.assertEqual(rig.conf_bytes(), self.expected_conf)
        assert_owner_only(self, rig.conf, 0o600)
        assert_owner_only(self, rig.conf_dir, 0o700)

    def fetch_lines(self, name=PROFILE, status="200 OK"):
        return [f"fetch_conf: GET wireguard conf for {name}", f"fetch_conf: status {status}"]

    def test_existing_service_is_restarted_without_elevation(self):
        rig = self.rig(service="RUNNING")
        r = rig.bridge.call("vpn_connect", {"name": PROFILE})
        self.assertTrue(r.ok, r)
        self.assertIsNone(r.value)
        self.assertEqual(rig.take_logs(4), self.fetch_lines() + [
            "vpn_up: swapping conf + sc stop/start (no elevation)",
            "vpn_up: start accepted, waiting for RUNNING (up to 10s)"])
        # teardown's stop, existence test, the swap's stop (refused: already
        # stopped, ignored), the start, one query that finds it running.
        self.assertEqual(rig.take_calls(), [stop(), query(), stop(), start(), query()])
        self.assert_conf_written(rig)
        service = rig.service()
        self.assertEqual(service["state"], "RUNNING")
        self.assertEqual(service["loaded_conf"], self.expected_conf, "the service must start on the new file")
        self.assertEqual(rig.bridge.call("vpn_active").value, PROFILE)

    def test_refused_start_falls_back_to_both_prompts(self):
        rig = self.rig(service="RUNNING", modes={"start_refused": True})
        r = rig.bridge.call("vpn_connect", {"name": PROFILE})
        self.assertTrue(r.ok, r)
        self.assertEqual(rig.take_logs(6), self.fetch_lines() + [
            "vpn_up: swapping conf + sc stop/start (no elevation)",
            "vpn_up: sc start failed ([SC] StartService FAILED 5: Access is denied.); falling back to elevated install",
            "vpn_up: requesting elevation for tunnel install (UAC prompt)",
            "vpn_up: waiting for RUNNING after install (up to 15s)"])
        self.assertEqual(rig.take_calls(), [
            stop(), query(), stop(), start(),
            rig.remove_call(), query(),  # removed; the removal wait sees it gone at once
            rig.install_call(), query()])
        self.assert_conf_written(rig)
        service = rig.service()
        self.assertEqual((service["state"], service["start"]), ("RUNNING", "demand"))
        self.assertEqual(service["loaded_conf"], self.expected_conf)
        self.assertEqual(rig.bridge.call("vpn_active").value, PROFILE)

    def test_no_service_installs_through_api_connect(self):
        # The removal of a service that is not there fails; that is logged and passed over.
        rig = self.rig(modes={"remove_missing_exit": 3})
        r = rig.bridge.call("api_connect", {"city": "", "kind": "res"})
        self.assertTrue(r.ok, r)
        profile = r.value["profile"]
        self.assertEqual(rig.take_logs(10), [
            "api_connect: POST /api/connect",
            "api_connect: server replied 200 OK",
            f"api_connect: profile={profile}",
            "api_connect: bringing local tunnel up",
            *self.fetch_lines(profile),
            "vpn_up: requesting elevation for tunnel install (UAC prompt)",
            "vpn_up: remove exited exit code: 3 (service may not have existed)",
            "vpn_up: waiting for RUNNING after install (up to 15s)",
            "api_connect: local tunnel up"])
        self.assertEqual(rig.take_calls(), [query(), rig.remove_call(), query(), rig.install_call(), query()])
        self.assertEqual(rig.conf_bytes(), self.account.conf(profile))
        self.assertEqual(rig.service()["loaded_conf"], self.account.conf(profile))
        self.assertEqual(rig.bridge.call("vpn_active").value, profile)

    def test_unknown_profile_404_writes_nothing(self):
        rig = self.rig(service="RUNNING")
        r = rig.bridge.call("vpn_connect", {"name": "no such/profile"})
        self.assertEqual(r.err, "could not fetch wireguard config")
        self.assertEqual(rig.take_logs(2), self.fetch_lines("no such/profile", "404 Not Found"))
        self.assertEqual(rig.take_calls(), [stop()])  # the teardown only
        self.assertFalse(os.path.exists(rig.conf_dir))
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_missing_wireguard(self):
        rig = self.rig(wireguard=False)
        r = rig.bridge.call("vpn_connect", {"name": PROFILE})
        self.assertEqual(r.err, "install the official WireGuard client for Windows first")
        self.assertEqual(rig.take_logs(2), self.fetch_lines())
        # The teardown's stop fails (no service) but without WireGuard nothing is removed.
        self.assertEqual(rig.take_calls(), [stop()])
        self.assertFalse(os.path.exists(rig.conf_dir))
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_failing_installs(self):
        declined = ("Start-Process : This command cannot be run due to the error: "
                    "The operation was canceled by the user.")
        cases = [
            # (modes, error, removal exit code logged)
            ({"install_exit": 1, "install_stderr": "\n  Unable to create the tunnel service: access denied \t\n"},
             "Unable to create the tunnel service: access denied", 1),
            ({"install_exit": 2, "install_stderr": " \n\t"}, "tunnel install failed (wireguard service error)", 1),
            ({"install_exit": 4}, "tunnel install failed (wireguard service error)", 1),
            ({"decline": True}, declined, 1),
        ]
        for modes, error, removal_code in cases:
            with self.subTest(modes=modes):
                rig = self.rig(modes=modes)
                r = rig.bridge.call("vpn_connect", {"name": PROFILE})
                self.assertEqual(r.err, error)
                self.assertEqual(rig.take_logs(4), self.fetch_lines() + [
                    "vpn_up: requesting elevation for tunnel install (UAC prompt)",
                    f"vpn_up: remove exited exit code: {removal_code} (service may not have existed)"])
                # teardown: the stop fails, but there is no running service to remove
                self.assertEqual(rig.take_calls(), [
                    stop(), query(), query(), rig.remove_call(), query(), rig.install_call()])
                self.assertEqual(rig.conf_bytes(), self.expected_conf)
                self.assertIsNone(rig.service())
                self.assertIsNone(rig.bridge.call("vpn_active").value)

    @linux_only("Windows always finds its own powershell.exe in the system folder")
    def test_missing_powershell(self):
        rig = self.rig(fakes=("sc",))
        r = rig.bridge.call("vpn_connect", {"name": PROFILE})
        self.assertEqual(r.err, "elevation declined or failed: No such file or directory")
        self.assertEqual(rig.take_logs(3), self.fetch_lines() + [
            "vpn_up: requesting elevation for tunnel install (UAC prompt)"])
        self.assertEqual(rig.take_calls(), [stop(), query(), query()])
        self.assert_conf_written(rig)
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    @linux_only("Windows always finds its own sc.exe in the system folder")
    def test_sc_that_cannot_start_for_the_restart(self):
        rig = self.rig(service="RUNNING", modes={"vanish_after_stop": True})
        r = rig.bridge.call("api_connect", {"city": "", "kind": "res"})
        self.assertEqual(r.err, "No such file or directory")
        self.assertEqual(rig.take_calls(), [query(), stop()])
        self.assertTrue(rig.conf_bytes().startswith(b"[Interface]\n"))  # written before the start
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_the_configuration_is_never_written_through_a_link_or_into_an_open_folder(self):
        rig = self.rig(service="RUNNING")
        victim = os.path.join(rig.root, "victim")
        with open(victim, "w") as f:
            f.write("precious")
        os.makedirs(rig.conf_dir)
        os.chmod(rig.conf_dir, 0o777)
        os.symlink(victim, rig.conf)
        self.assertTrue(rig.bridge.call("vpn_connect", {"name": PROFILE}).ok)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious")
        self.assertFalse(os.path.islink(rig.conf))
        self.assert_conf_written(rig)
        self.assertEqual(os.listdir(rig.conf_dir), ["quarvelin-vpn.conf"])

    def test_a_failed_replacement_forgets_the_tunnel_it_took_down(self):
        # api_connect does no teardown first, but this bring-up stopped the
        # running tunnel for the swap and then failed to install the new one:
        # nothing runs, so the old name would be a false claim.
        rig = self.rig(service="RUNNING")
        self.assertTrue(rig.bridge.call("vpn_connect", {"name": PROFILE}).ok)
        self.assertEqual(rig.bridge.call("vpn_active").value, PROFILE)
        rig.set_modes({"start_refused": True, "install_exit": 1})
        r = rig.bridge.call("api_connect", {"city": "", "kind": "dc"})
        self.assertEqual(r.err, "tunnel install failed (wireguard service error)")
        self.assertIsNone(rig.service(), "the elevated removal took the service, the install never made it")
        self.assertIsNone(rig.bridge.call("vpn_active").value)


if __name__ == "__main__":
    unittest.main()
