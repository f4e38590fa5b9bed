"""vpn_connect, vpn_disconnect and vpn_active, the teardown that the service
commands run, and overlapping tunnel and service calls."""

import json
import unittest
import urllib.parse

from harness import ScriptedServer
from tunnel_rig import TunnelRig, query, start, stop

# Restart path of a running service, as vpn_connect runs it: teardown's stop,
# existence test, the swap's stop, start, one query that finds it running.
RESTART = [stop(), query(), stop(), start(), query()]


def conf_for(name):
    return f"[Interface]\n# {name}\n".encode()


def service_answer(req):
    """Every profile but "nobody" has a configuration naming it; everything else answers {}."""
    path = urllib.parse.urlsplit(req.path).path
    if path == "/api/login":
        return 200, json.dumps({"token": "t"}).encode()
    if path.startswith("/api/my/devices/") and path.endswith("/wireguard"):
        name = urllib.parse.unquote(path[len("/api/my/devices/"):-len("/wireguard")])
        if name == "nobody":
            return 404, b'{"error": "no such profile"}'
        return 200, conf_for(name), {"Content-Type": "text/plain; charset=utf-8"}
    return 200, b"{}"


class TunnelCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScriptedServer(service_answer)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def rig(self, **kw):
        rig = TunnelRig(**kw)
        self.addCleanup(lambda: self.assertEqual(rig.close(), 0))
        r = rig.start_bridge().call("api_login", {"apiBase": self.server.url, "username": "u", "password": "p"})
        self.assertTrue(r.ok, r)
        return rig

    def test_connect_compares_names_exactly(self):
        rig = self.rig(service="RUNNING")
        b = rig.bridge
        self.assertIsNone(b.call("vpn_active").value)
        self.assertTrue(b.call("vpn_connect", {"name": "Office"}).ok)
        self.assertEqual(rig.take_calls(), RESTART)
        self.assertEqual(b.call("vpn_active").value, "Office")

        # The active name again: nothing runs, even though the service has stopped meanwhile.
        rig.set_service("STOPPED")
        rig.take_logs()
        r = b.call("vpn_connect", {"name": "Office"})
        self.assertTrue(r.ok, r)
        self.assertIsNone(r.value)
        self.assertEqual(rig.take_calls(), [])
        self.assertEqual(rig.take_logs(), [])

        rig.set_service("RUNNING")
        for other in ("office", "Office "):
            with self.subTest(name=other):
                self.assertTrue(b.call("vpn_connect", {"name": other}).ok)
                self.assertEqual(rig.take_calls(), RESTART)
                self.assertEqual(rig.conf_bytes(), conf_for(other))
                self.assertEqual(b.call("vpn_active").value, other)

    def test_failed_connect_leaves_nothing_active(self):
        rig = self.rig(service="RUNNING")
        self.assertTrue(rig.bridge.call("vpn_connect", {"name": "Office"}).ok)
        self.assertEqual(rig.bridge.call("vpn_connect", {"name": "nobody"}).err, "could not fetch wireguard config")
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_disconnect(self):
        refused = {"stop_refused": True}
        cases = [
            # (rig, runs, service afterwards); a service that is still there
            # after a refused stop, in any state but STOPPED, is worth a
            # removal prompt: one still starting would be running later
            ({"service": "RUNNING"}, lambda rig: [stop()], "STOPPED"),
            ({"service": "START_PENDING"}, lambda rig: [stop(), query(), rig.remove_call()], None),
            ({"service": "STOP_PENDING"}, lambda rig: [stop(), query(), rig.remove_call()], None),
            ({}, lambda rig: [stop(), query()], None),  # no service: nothing to stop or remove
            ({"service": "STOPPED"}, lambda rig: [stop(), query()], "STOPPED"),  # 1062: already stopped
            ({"service": "RUNNING", "modes": refused}, lambda rig: [stop(), query(), rig.remove_call()], None),
            # "RUNNING" from a query that failed is no running service.
            ({"service": "RUNNING", "modes": dict(refused, query_exit=1)}, lambda rig: [stop(), query()], "RUNNING"),
            ({"service": "RUNNING", "modes": refused, "wireguard": False}, lambda rig: [stop()], "RUNNING"),
            ({"fakes": ()}, lambda rig: [], None),  # neither sc nor powershell can start
        ]
        for kw, runs, after in cases:
            with self.subTest(**kw):
                rig = self.rig(**kw)
                r = rig.bridge.call("vpn_disconnect")
                self.assertEqual(r.raw.get("ok", "missing"), None, r)
                self.assertEqual(rig.take_calls(), runs(rig))
                self.assertEqual((rig.service() or {}).get("state"), after)
                self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_the_page_disconnect_and_a_location_change_ask_for_nothing(self):
        # The page's disconnect is vpn_disconnect then api_disconnect_server,
        # whose second stop meets a stopped service; a location change while
        # connected adds a teardown and a bring-up. No prompt in any of it.
        rig = self.rig(service="RUNNING")
        b = rig.bridge
        self.assertTrue(b.call("vpn_connect", {"name": "Office"}).ok)
        rig.take_calls()
        self.assertTrue(b.call("vpn_disconnect").ok)
        self.assertTrue(b.call("api_disconnect_server").ok)
        self.assertEqual(rig.take_calls(), [stop(), stop(), query()])
        self.assertTrue(b.call("vpn_connect", {"name": "Home"}).ok)  # the service is still there: no prompt
        self.assertTrue(b.call("vpn_disconnect").ok)
        self.assertTrue(b.call("api_disconnect_server").ok)
        self.assertTrue(b.call("vpn_connect", {"name": "Office"}).ok)
        self.assertTrue(b.call("api_logout").ok)
        calls = rig.take_calls()
        self.assertEqual([c for c in calls if c["program"] == "powershell"], [], calls)
        self.assertEqual(rig.service()["state"], "STOPPED")

    def test_disconnect_after_connect(self):
        rig = self.rig(service="RUNNING")
        self.assertTrue(rig.bridge.call("vpn_connect", {"name": "Office"}).ok)
        rig.take_calls()
        self.assertTrue(rig.bridge.call("vpn_disconnect").ok)
        self.assertEqual(rig.take_calls(), [stop()])
        self.assertEqual(rig.service()["state"], "STOPPED")
        self.assertIsNone(rig.bridge.call("vpn_active").value)

    def test_service_commands_tear_down(self):
        rig = self.rig(service="RUNNING")
        b = rig.bridge

        def connect(name):
            rig.set_service("RUNNING")
            self.assertTrue(b.call("vpn_connect", {"name": name}).ok)
            rig.take_calls()

        # Deleting a profile that differs from the active one only in case leaves the tunnel alone.
        connect("Office")
        doomed = "doomed"
        r = b.call("api_delete_profile", {"name": "office"})
        self.assertTrue(r.ok, r)
        self.assertEqual(rig.take_calls(), [])
        self.assertEqual(b.call("vpn_active").value, "Office")

        # Deleting the active profile stops the tunnel first.
        connect(doomed)
        self.assertTrue(b.call("api_delete_profile", {"name": doomed}).ok)
        self.assertEqual(rig.take_calls(), [stop()])
        self.assertIsNone(b.call("vpn_active").value)

        connect("Office")
        self.assertTrue(b.call("api_disconnect_server").ok)
        self.assertEqual(rig.take_calls(), [stop()])
        self.assertIsNone(b.call("vpn_active").value)

        connect("Office")
        self.assertTrue(b.call("api_logout").ok)
        self.assertEqual(rig.take_calls(), [stop()])
        self.assertIsNone(b.call("vpn_active").value)

        # Signed out: the local tunnel is still stopped before "not logged in".
        rig.set_service("RUNNING")
        self.assertEqual(b.call("api_disconnect_server").err, "not logged in")
        self.assertEqual(rig.take_calls(), [stop()])

    def test_overlapping_tunnel_and_service_calls(self):
        # Run against a ThreadSanitizer build of qv-bridge this is the data-race check.
        rig = self.rig(service="RUNNING")
        b = rig.bridge
        self.assertTrue(b.call("vpn_connect", {"name": "Office"}).ok)
        ids = []
        for _ in range(4):
            ids += [b.send("vpn_disconnect"), b.send("vpn_active"), b.send("vpn_connect", {"name": "Office"}),
                    b.send("api_me")]
        replies = [b.wait(i, timeout=60, progress=lambda: len(rig.calls())) for i in ids]
        for r in replies:
            # A connect may race a disconnect on the one simulated service: it
            # then takes the elevated path, which the fakes complete, unless a
            # later disconnect stops the new service before it is seen running.
            self.assertTrue(r.ok or r.err.startswith("tunnel service installed but not running ["), r)
        # Quiet again: the last word is the simple one.
        rig.set_service("RUNNING")
        self.assertTrue(b.call("vpn_disconnect").ok)
        self.assertIsNone(b.call("vpn_active").value)
        self.assertTrue(b.call("vpn_connect", {"name": "Office"}).ok)
        self.assertEqual(b.call("vpn_active").value, "Office")
        self.assertNotIn("ThreadSanitizer", "\n".join(b.stderr_lines()))

if __name__ == "__main__":
    unittest.main()
