"""The whole product for real: the program's window (the test build, with the
shipped page and backend) inside the lab's client namespace, signed in to the
local service in exit mode, connected through a real WireGuard exit. Through
the form and the buttons a user would use, the banner must read Protected
with the exit's address and place measured through the tunnel, and after
Disconnect, Unprotected with the tunnel's interface gone. A tunnel that
carries nothing never shows an exit address. A tunnel deleted behind the
program's back turns the window to its blocked state at once, and nothing
gets out meanwhile, as the lab's ISP counts. Needs root; skipped otherwise
with a message (CI runs it as root).

Prints how long the window took to show the drop."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from harness import APP_HOOKS, BUILD, DEVSERVICE, App, Profile, XDisplay

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "lab"))
from netns_lab import (EXIT_INTERNET_IP, INTERNET_IP, INTERNET_IP6, TUNNEL_IFACE, Lab, host_network,  # noqa: E402
                       http_probe, probes_around_the_tunnel, require_lab, why_no_lab)

with open(os.path.join(ROOT, "tools", "lab", "connect_in_window.js")) as f:
    CONNECT_SCRIPT = f.read()


# The lab's tunnel test beside the window's imports this.
why_not_here = why_no_lab


class LabApp(App):
    """The test build, which takes scripts on standard input as well."""

    def __init__(self, binary, args, env):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.env = env
        self.proc = subprocess.Popen([binary, *args], env=env, stdin=subprocess.PIPE, stdout=self.out,
                                     stderr=self.err)

    def driver_done(self):
        """Lets the page's script go on past the point where it waits for us."""
        self.proc.stdin.write(b'{"id": "driver", "script": "window.qvLabDriverDone = true;"}\n')
        self.proc.stdin.flush()

    def kill(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        super().kill()


class LabWindow(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        require_lab()
        cls.display = XDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.before = host_network()
        self.lab = Lab()
        self.addCleanup(self.check_host_unchanged)
        self.addCleanup(self.lab.close)
        self.lab.serve_geolocation()
        self.lab.start_devservice(DEVSERVICE)
        self.profile = Profile()
        self.addCleanup(self.profile.close)

    def check_host_unchanged(self):
        self.assertEqual(host_network(), self.before, "the host's network must be as it was")
        self.assertFalse(os.path.exists(f"/etc/netns/{self.lab.client}"))

    def run_window(self, hold_ms=1500, wait_ms=90000, drop_wait_ms=None):
        script = f"const HOLD_MS = {hold_ms};\nconst WAIT_MS = {wait_ms};\n"
        if drop_wait_ms is not None:
            script += f"const DROP_WAIT_MS = {drop_wait_ms};\n"
        script += CONNECT_SCRIPT
        env = self.profile.env(self.display.name, {"QV_TEST_SCRIPT": script, "QV_TEST_EVAL_STDIN": "1"})
        env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
        app = LabApp("/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip",
                     ["netns", "exec", self.lab.client, APP_HOOKS], env)
        self.addCleanup(app.kill)
        return app

    def test_connect_for_real_and_disconnect(self):
        app = self.run_window()
        app.wait_for_output("QV_TEST_MARK protected", timeout=90)
        # While the page reads Protected the tunnel is there, and it has shaken hands.
        self.assertTrue(self.lab.client_has_tunnel())
        r = app.result(timeout=60)
        self.assertNotIn("error", r, r)
        p = r["protected"]
        self.assertEqual((p["banner"], p["button"]), ("Protected", "Disconnect"))
        self.assertEqual((p["vpnIp"], p["exitLine"]), (EXIT_INTERNET_IP, EXIT_INTERNET_IP), "the exit's address")
        self.assertTrue(p["location"], "the exit's place")
        # Asked from inside the client namespace, the internet namespace sees
        # the exit's address: the traffic really goes through the tunnel.
        self.assertEqual(r["measured"], {"ip": EXIT_INTERNET_IP, "city": "Lab Exit", "country": "Quarvelin Lab"})
        self.assertEqual(r["after"], {"banner": "Unprotected", "button": "Connect"})
        self.assertFalse(self.lab.client_has_tunnel(), "Disconnect must take the interface down")
        log = app.stderr()
        self.assertIn("[qv] wg_quick_up: quarvelin-vpn is up", log)
        self.assertIn("[qv] wg_quick_down: quarvelin-vpn is down", log)
        self.assertNotIn("PrivateKey", log)

    def test_tunnel_deleted_behind_its_back_blocks_at_once(self):
        geo_port = self.lab.start_server(self.lab.internet, "geo", f"{INTERNET_IP},{INTERNET_IP6}")
        resolver_before, network_before = self.lab.client_resolv_conf(), self.lab.client_network()
        app = self.run_window(drop_wait_ms=20000)
        app.wait_for_output("QV_TEST_MARK protected", timeout=90)
        # From here on anything of the client's that reaches the ISP, the
        # window's own requests included, is a leak.
        self.lab.reset_leak_counters()
        dropped_at = time.time() * 1000
        self.lab.exec_in(self.lab.client, "ip", "link", "del", TUNNEL_IFACE)
        probes = [http_probe("IPv4", INTERNET_IP, geo_port), *probes_around_the_tunnel(geo_port)]
        results = self.lab.probe([{**p, "timeout": 2} for p in probes])
        counts = self.lab.leak_counters()
        app.driver_done()
        r = app.result(timeout=120)
        drop = r.get("drop")
        self.assertIsNotNone(drop, r)
        shown = [when for when, title in drop["titles"] if title == "Internet blocked"]
        print(f"\nwindow: the block shown {shown[0] - dropped_at:.0f} ms after the tunnel was deleted" if shown
              else f"\nwindow: the block never shown; the banner said {drop['titles']}", file=sys.stderr, flush=True)
        self.assertEqual({"answered": [p["label"] for p in results if p["reached"]],
                          "packets at the ISP": (counts["leaked4"], counts["leaked6"])},
                         {"answered": [], "packets at the ISP": (0, 0)}, "what got out after the drop")
        self.assertNotIn("error", r, r)
        self.assertEqual([title for _, title in drop["titles"]], ["Protected", "Internet blocked"],
                         "straight from Protected to the block")
        self.assertEqual((drop["button"], drop["offersDisconnect"]), ("Connect again", True), drop)
        self.assertIn("went down outside the program. Your internet is blocked", drop["error"])
        # Disconnect lifts the block: back on the uplink as before.
        self.assertEqual(r["after"], {"banner": "Unprotected", "button": "Connect"})
        self.assertEqual(self.lab.client_resolv_conf(), resolver_before)
        self.assertEqual(self.lab.client_network(), network_before)

    def test_a_tunnel_that_carries_nothing_shows_no_exit(self):
        # The exit forgets each peer as soon as it is made: the interface comes
        # up, but no handshake, no exit and no measurement ever follows.
        stop = {"done": False}

        def forget_peers():
            import time
            while not stop["done"]:
                self.lab.drop_peers()
                time.sleep(0.2)

        import threading
        forgetter = threading.Thread(target=forget_peers, daemon=True)
        forgetter.start()
        self.addCleanup(forgetter.join, 5)
        self.addCleanup(stop.__setitem__, "done", True)
        app = self.run_window(wait_ms=30000)
        r = app.result(timeout=120)
        self.assertTrue(r.get("error", "").startswith("timed out waiting for Protected with the exit known"),
                        f"{r}\nthe program's log:\n{app.stderr()}")
        self.assertEqual((r["banner"], r["exitLine"]), ("Protected", "locating exit\u2026"),
                         "the service holds the location, but no exit address may show")
        self.assertTrue(r["measuredNow"].startswith("failed: "), r)


if __name__ == "__main__":
    unittest.main()
