"""The tunnel's real state through qv-bridge, on the platform's own driver
(wg-quick on Linux, the tunnel service on Windows): a tunnel brought up by
one run is found and adopted by the next run of the same sign-in; one removed
behind the program's back is noticed and forgotten; the memory of it is
owner-only and holds no secret; `ui_status` reads what the page reports and
refuses what it cannot read."""

import json
import os
import time
import unittest

from harness import WINDOWS, Bridge, ScriptedServer, assert_owner_only, linux_only
from test_wg_quick_driver import HELPER, KEY, WgRig, conf_for, helper_up, service
from tunnel_rig import TunnelRig


class LinkRig:
    """wg-quick with the fake helper: the interface is a file of its state.
    Its tunnels are full tunnels, so a drop leaves the kill switch on."""

    drop_keeps_kill_switch = True
    watched = True

    def __init__(self):
        self.rig = WgRig()
        self.bridge = self.rig.bridge

    def bridge_again(self, home):
        return Bridge(args=["--tunnel-driver", "wg-quick", "--tunnel-helper", HELPER, "--tunnel-elevation", "pkexec",
                            "--tunnel-view", "helper-status"],
                      env={"PATH": self.rig.path, "QV_FAKE_HELPER_DIR": self.rig.state}, home=home)

    def remove_behind_our_back(self):
        os.remove(os.path.join(self.rig.state, "interface"))  # `ip link del` by someone else

    def queries_fail(self, fail):
        self.rig.set_modes({"status_exit": 2} if fail else {})

    def take_calls(self):
        return self.rig.take_calls()

    def close(self):
        self.rig.bridge = self.bridge
        return self.rig.close()


class ServiceRig:
    """The tunnel service of the simulated service manager."""

    drop_keeps_kill_switch = False
    watched = False

    def __init__(self):
        self.rig = TunnelRig()
        self.bridge = self.rig.start_bridge()

    def bridge_again(self, home):
        return Bridge(args=self.bridge.args, env=self.bridge.env_changes, home=home, program=self.rig.program)

    def remove_behind_our_back(self):
        os.remove(os.path.join(self.rig.scm, "service.json"))  # uninstalled from the WireGuard app

    def queries_fail(self, fail):
        self.rig.set_modes({"query_exit": 5} if fail else {})  # access denied

    def take_calls(self):
        return self.rig.take_calls()

    def close(self):
        self.rig.bridge = self.bridge
        return self.rig.close()


class TunnelState(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScriptedServer(service({}))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def rig(self):
        rig = ServiceRig() if WINDOWS else LinkRig()
        self.addCleanup(rig.close)
        self.sign_in(rig.bridge, "u")
        return rig

    def sign_in(self, bridge, user):
        r = bridge.call("api_login", {"apiBase": self.server.url, "username": user, "password": "p"})
        self.assertTrue(r.ok, r)

    def restart(self, rig):
        """The program closed and started again: same home, same tunnel."""
        self.assertEqual(rig.bridge.close(), 0)
        old = rig.bridge
        rig.bridge = rig.bridge_again(old.home)
        # The home now belongs to the new process, and goes with the rig.
        rig.bridge._own_home, old._own_home = True, False
        old.cleanup()
        return rig.bridge

    def record_path(self, bridge):
        return os.path.join(bridge.config_dir, "tunnel.json")

    def test_a_restart_finds_the_tunnel_still_up_and_adopts_it(self):
        rig = self.rig()
        before = int(time.time() * 1000)
        self.assertTrue(rig.bridge.call("api_connect", {"city": "Berlin", "kind": "dc"}).ok)
        after = int(time.time() * 1000)
        st = rig.bridge.call("vpn_status").value
        self.assertEqual({k: st[k] for k in ("up", "profile", "city", "kind")},
                         {"up": True, "profile": "p-Berlin", "city": "Berlin", "kind": "dc"})
        self.assertTrue(before <= st["since"] <= after, st)

        path = self.record_path(rig.bridge)
        assert_owner_only(self, path, 0o600)
        with open(path) as f:
            text = f.read()
        self.assertNotIn("tok", json.loads(text).values(), "the bearer token stays in the session file alone")
        self.assertNotIn(KEY, text)

        bridge = self.restart(rig)
        self.assertIsNone(bridge.call("vpn_active").value, "nothing is active before anyone is signed in")
        signed_out = bridge.call("vpn_status").value
        self.assertEqual((signed_out["up"], signed_out["profile"]), (True, None),
                         "up, but not shown as anybody's before the sign-in is restored")
        self.assertEqual(bridge.call("api_restore").value, "u")
        self.assertEqual(bridge.call("vpn_status").value, st, "same tunnel, same start time")
        self.assertEqual(bridge.call("vpn_active").value, "p-Berlin")
        self.assertIn("[qv] vpn_status: the tunnel of profile p-Berlin from an earlier run is still up",
                      bridge.log_lines())
        # Adopted means known: connecting the same profile again runs nothing.
        rig.take_calls()
        self.assertTrue(bridge.call("vpn_connect", {"name": "p-Berlin"}).ok)
        self.assertEqual(rig.take_calls(), [])

    def test_another_account_does_not_adopt_the_tunnel(self):
        rig = self.rig()
        self.assertTrue(rig.bridge.call("api_connect", {"city": "Oslo"}).ok)
        bridge = self.restart(rig)
        self.sign_in(bridge, "someone-else")
        st = bridge.call("vpn_status").value
        self.assertEqual((st["up"], st["profile"], st["city"]), (True, None, None))
        self.assertIsNone(bridge.call("vpn_active").value)

    def test_only_the_record_of_the_same_sign_in_is_adopted(self):
        rig = self.rig()
        self.assertTrue(rig.bridge.call("api_connect", {"city": "Oslo"}).ok)
        bridge = self.restart(rig)
        path = self.record_path(bridge)
        with open(path) as f:
            record = json.load(f)
        cases = [
            # (what the record says differently, adopted)
            ({"profile": ""}, False),
            ({"base": "http://127.0.0.1:9"}, False),  # the same user name at another service
            ({"username": "someone-else"}, False),
            ({}, True),
        ]
        for change, adopted in cases:
            with self.subTest(change=change):
                with open(path, "w") as f:
                    json.dump({**record, **change}, f)
                self.sign_in(bridge, "u")
                st = bridge.call("vpn_status").value
                self.assertEqual((st["up"], st["profile"]), (True, "p-Oslo" if adopted else None))
                self.assertEqual(bridge.call("vpn_active").value, "p-Oslo" if adopted else None)

    @linux_only("the bring-up held half-way is the fake wg-quick helper's")
    def test_a_check_while_our_own_change_runs_is_no_drop(self):
        rig = self.rig()
        self.assertTrue(rig.bridge.call("api_connect", {"city": "Berlin"}).ok)
        rig.rig.set_modes({"up_hold": True})
        release = os.path.join(rig.rig.state, "release")
        self.addCleanup(lambda: open(release, "w").close())
        change = rig.bridge.send("api_connect", {"city": "Oslo"})
        # The old tunnel is down and the new one not up yet.
        deadline = time.monotonic() + 30
        while helper_up(conf_for("p-Oslo")) not in rig.take_calls() and time.monotonic() < deadline:
            time.sleep(0.02)
        st = rig.bridge.call("vpn_status").value
        self.assertEqual((st["up"], st["profile"]), (False, None))
        self.assertEqual(rig.bridge.call("vpn_active").value, "p-Berlin", "nothing was dropped")
        open(release, "w").close()
        self.assertTrue(rig.bridge.wait(change).ok)
        st = rig.bridge.call("vpn_status").value
        self.assertEqual((st["up"], st["profile"], st["city"]), (True, "p-Oslo", "Oslo"))
        self.assertFalse(any("went down outside" in l for l in rig.bridge.log_lines()), "our own change is no drop")

    def test_a_tunnel_removed_behind_our_back_is_noticed_and_forgotten(self):
        for restart_first in (False, True):
            with self.subTest(restart_first=restart_first):
                rig = self.rig()
                self.assertTrue(rig.bridge.call("api_connect", {"city": "Rome"}).ok)
                bridge = rig.bridge
                if restart_first:
                    bridge = self.restart(rig)
                    bridge.call("api_restore")
                rig.remove_behind_our_back()
                st = bridge.call("vpn_status").value
                self.assertEqual(st, {"up": False, "lost": True, "killSwitch": rig.drop_keeps_kill_switch,
                                      "watched": rig.watched, "profile": None, "city": None, "kind": None,
                                      "since": None})
                self.assertEqual(bridge.call("vpn_status").value["lost"], False, "told once")
                self.assertIsNone(bridge.call("vpn_active").value)
                self.assertFalse(os.path.exists(self.record_path(bridge)))
                if not restart_first:
                    # Only a tunnel we held as active is reported as lost.
                    self.assertIn("[qv] vpn_status: the tunnel of profile p-Rome went down outside the program",
                                  bridge.log_lines())

    def test_a_query_that_fails_forgets_nothing(self):
        rig = self.rig()
        self.assertTrue(rig.bridge.call("api_connect", {"city": "Rome"}).ok)
        up = rig.bridge.call("vpn_status").value
        record = self.record_path(rig.bridge)
        rig.queries_fail(True)
        st = rig.bridge.call("vpn_status").value
        self.assertEqual(st, {"up": None, "lost": False, "killSwitch": False, "watched": rig.watched, "profile": None,
                              "city": None, "kind": None, "since": None})
        self.assertEqual(rig.bridge.call("vpn_active").value, "p-Rome")
        self.assertTrue(os.path.exists(record))
        self.assertFalse(any("went down outside" in l for l in rig.bridge.log_lines()))
        self.assertTrue(any("vpn_status: cannot tell whether the tunnel runs" in l for l in rig.bridge.log_lines()))
        # The next query that answers finds the tunnel as it was.
        rig.queries_fail(False)
        self.assertEqual(rig.bridge.call("vpn_status").value, up)

    def test_only_a_tunnel_this_machine_left_for_this_sign_in_is_reported_lost(self):
        # who signs in after the restart, and whether the tunnel is still recorded
        cases = [("u", True, True), ("someone-else", True, False), ("u", False, False)]
        for user, recorded, lost in cases:
            with self.subTest(user=user, recorded=recorded):
                rig = self.rig()
                self.assertTrue(rig.bridge.call("api_connect", {"city": "Rome"}).ok)
                bridge = self.restart(rig)
                if not recorded:
                    os.remove(self.record_path(bridge))
                rig.remove_behind_our_back()
                self.assertEqual(bridge.call("vpn_status").value["lost"], False, "nobody signed in yet")
                self.sign_in(bridge, user)
                st = bridge.call("vpn_status").value
                self.assertEqual((st["up"], st["lost"]), (False, lost))
                self.assertFalse(os.path.exists(self.record_path(bridge)))

    def test_disconnect_and_sign_out_forget_the_tunnel(self):
        for how in (["vpn_disconnect"], ["api_disconnect_server"], ["api_logout"]):
            with self.subTest(how=how):
                rig = self.rig()
                self.assertTrue(rig.bridge.call("api_connect", {"city": "Rome"}).ok)
                for cmd in how:
                    rig.bridge.call(cmd)
                self.assertFalse(os.path.exists(self.record_path(rig.bridge)))
                st = rig.bridge.call("vpn_status").value
                self.assertEqual((st["up"], st["killSwitch"]), (False, False), "a disconnect lifts the kill switch")
                self.assertFalse(any("went down outside" in l for l in rig.bridge.log_lines()),
                                 "our own teardown is no drop")

    def test_ui_status_reads_what_the_page_shows(self):
        bridge = Bridge()
        self.addCleanup(bridge.cleanup)
        self.addCleanup(bridge.close)
        good = [
            {"state": "protected", "location": "Berlin", "target": "Berlin", "signedIn": True},
            {"state": "unprotected", "dropped": True},
            {"state": "connecting", "location": None, "target": None},
            {"state": "disconnecting"},
        ]
        for args in good:
            with self.subTest(args=args):
                self.assertEqual(bridge.call("ui_status", args).value, None)
        bad = [
            ({}, "invalid args `state` for command `ui_status`: command ui_status missing required key state"),
            ({"state": "Protected"}, "invalid args `state` for command `ui_status`: unknown state \"Protected\" "
                                     "(one of unprotected, connecting, protected, disconnecting)"),
            ({"state": 1}, "invalid args `state` for command `ui_status`: type must be string, but is number"),
            ({"state": "protected", "location": 5},
             "invalid args `location` for command `ui_status`: type must be string, but is number"),
            ({"state": "protected", "dropped": "yes"},
             "invalid args `dropped` for command `ui_status`: type must be boolean, but is string"),
            # An unknown state is quoted in part only, however long.
            ({"state": "x" * 8_000_000}, "invalid args `state` for command `ui_status`: unknown state \""
             + "x" * 40 + "\u2026\" (one of unprotected, connecting, protected, disconnecting)"),
            ({"state": "protected", "location": "Ber\u0000lin"},
             "invalid args `location` for command `ui_status`: contains a NUL character"),
            ({"state": "protected", "target": "\u0000"},
             "invalid args `target` for command `ui_status`: contains a NUL character"),
        ]
        for args, err in bad:
            with self.subTest(args=repr(args)[:80]):
                self.assertEqual(bridge.call("ui_status", args).err, err)


if __name__ == "__main__":
    unittest.main()
