"""The tunnel for real: qv-bridge on the wg-quick driver with the real
qv-tunnel-helper and real WireGuard (wg-quick, with wireguard-go as the
userspace implementation), inside the client namespace of the lab.
Connecting must make the client's traffic leave through the exit, as the
geolocation endpoint in the internet namespace sees it; disconnecting must
take it all down again, the client back on its ISP's uplink. Needs root;
skipped otherwise, with a message."""

import os
import shutil
import stat
import tempfile
import time
import unittest

from lab_program import HELPER, LabCase, program_in_lab, sign_in
from netns_lab import EXIT_INTERNET_IP, INTERNET_IP, ISP_INTERNET_IP

RUN_DIR = "/run/quarvelin-vpn"
RUN_CONF = RUN_DIR + "/quarvelin-vpn.conf"


class RealTunnel(LabCase):
    @classmethod
    def furnish(cls, lab):
        cls.berlin, cls.berlin_key = lab.add_client(2)
        cls.oslo, cls.oslo_key = lab.add_client(3)
        spec = {"cities": {"Berlin": "laptop-berlin", "Oslo": "laptop-oslo", "Hooked": "laptop-hooked"},
                "confs": {"laptop-berlin": cls.berlin, "laptop-oslo": cls.oslo,
                          "laptop-hooked": cls.berlin.replace("[Peer]", "PostUp = touch /tmp/qv-owned\n\n[Peer]")}}
        cls.api = lab.serve_service(spec)
        cls.geo = f"http://{INTERNET_IP}:{lab.start_server(lab.internet, 'geo', INTERNET_IP)}/"

    def setUp(self):
        # The real helper behind a line that counts its runs.
        self.runs = tempfile.mkdtemp(prefix="qv-helper-runs-")
        self.addCleanup(shutil.rmtree, self.runs, True)
        counted = os.path.join(self.runs, "qv-tunnel-helper")
        with open(counted, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> {self.runs}/runs\nexec {HELPER} "$@"\n')
        os.chmod(counted, 0o755)
        self.bridge = program_in_lab(self, self.lab, "--geo-url", self.geo, "--geo-timeout-ms", "3000",
                                     helper=counted)
        sign_in(self, self.bridge, self.api)

    def assert_unprotected(self):
        self.assertFalse(self.lab.client_has_tunnel())
        r = self.bridge.call("api_geo", timeout=30)
        self.assertTrue(r.ok, r)
        self.assertEqual(r.value["ip"], ISP_INTERNET_IP, "without the tunnel, traffic leaves through the ISP")

    def test_connect_measure_disconnect(self):
        self.assert_unprotected()

        r = self.bridge.call("api_connect", {"city": "Berlin", "kind": "res"}, timeout=60)
        self.assertTrue(r.ok, r)
        self.assertEqual(r.value, {"profile": "laptop-berlin"})
        self.assertTrue(self.lab.client_has_tunnel())
        self.assertEqual(self.lab.client_tunnel_public_key(), self.berlin_key)
        self.assertEqual(self.bridge.call("vpn_active").value, "laptop-berlin")
        # The helper's copy of the configuration: root's alone, in its folder alone.
        self.assertEqual(stat.S_IMODE(os.stat(RUN_DIR).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(RUN_CONF).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(RUN_DIR)), ["lock", "quarvelin-vpn.conf", "state"])
        with open(RUN_CONF) as f:
            self.assertEqual(f.read(), self.berlin)

        geo = self.bridge.call("api_geo", timeout=30)
        self.assertTrue(geo.ok, geo)
        self.assertEqual(geo.value["ip"], EXIT_INTERNET_IP, "traffic must leave through the exit")

        self.assertTrue(self.bridge.call("vpn_disconnect").ok)
        self.assertTrue(self.bridge.call("api_disconnect_server").ok)
        self.assert_unprotected()
        self.assertFalse(os.path.exists(RUN_CONF), "the key must not stay on disk after the tunnel is gone")
        self.assertIsNone(self.bridge.call("vpn_active").value)
        logs = "\n".join(self.bridge.stderr_lines())
        for secret in ("PrivateKey", self.berlin.split("PrivateKey = ")[1].split("\n")[0]):
            self.assertNotIn(secret, logs)
        self.assertIn("[qv] wg_quick_up: quarvelin-vpn is up", logs)
        self.assertIn("[qv] wg_quick_down: quarvelin-vpn is down", logs)

    def test_second_location_swaps_the_tunnel(self):
        self.assertTrue(self.bridge.call("api_connect", {"city": "Berlin"}, timeout=60).ok)
        r = self.bridge.call("api_connect", {"city": "Oslo"}, timeout=60)
        self.assertTrue(r.ok, r)
        self.assertEqual(self.lab.client_tunnel_public_key(), self.oslo_key)
        self.assertEqual(self.bridge.call("vpn_active").value, "laptop-oslo")
        geo = self.bridge.call("api_geo", timeout=30)
        self.assertTrue(geo.ok, geo)
        self.assertEqual(geo.value["ip"], EXIT_INTERNET_IP)
        self.assertIn("[qv] wg_quick_up: quarvelin-vpn is up; replacing it (helper as root)",
                      self.bridge.log_lines())
        self.assertTrue(self.bridge.call("api_logout").ok)
        self.assert_unprotected()

    def helper_runs(self):
        try:
            with open(os.path.join(self.runs, "runs")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_a_drop_is_known_at_once_and_the_kill_switch_holds_until_disconnect(self):
        self.assertTrue(self.bridge.call("api_connect", {"city": "Berlin"}, timeout=60).ok)
        st = self.bridge.call("vpn_status").value
        self.assertEqual((st["up"], st["killSwitch"], st["watched"]), (True, True, True))
        # A connected window asks again and again; not one process for it.
        runs = self.helper_runs()
        for _ in range(10):
            self.assertTrue(self.bridge.call("vpn_status").value["up"])
        self.assertEqual(self.helper_runs(), runs)

        # Deleted behind the program's back: the link notification tells it,
        # with no process started. (The page asks several times a second.)
        self.lab.exec_in(self.lab.client, "ip", "link", "delete", "dev", "quarvelin-vpn")
        deadline = time.monotonic() + 30
        while self.bridge.call("vpn_status").value["up"] and time.monotonic() < deadline:
            time.sleep(0.05)
        st = self.bridge.call("vpn_status").value
        self.assertEqual((st["up"], st["killSwitch"]), (False, True), "down, and still sealed")
        self.assertEqual(self.helper_runs(), runs)
        tables = self.lab.exec_in(self.lab.client, "nft", "list", "tables").stdout
        self.assertIn("table inet quarvelin_vpn", tables)

        self.assertTrue(self.bridge.call("vpn_disconnect").ok)
        self.assertEqual(self.bridge.call("vpn_status").value["killSwitch"], False)
        self.assertEqual(self.lab.exec_in(self.lab.client, "nft", "list", "tables").stdout, "",
                         "the kill switch and wg-quick's table are gone")
        rules = self.lab.exec_in(self.lab.client, "ip", "rule", "show").stdout
        self.assertNotIn("51820", rules)
        self.assertNotIn("suppress_prefixlength", rules)

    def test_configuration_with_a_script_hook_is_refused(self):
        if os.path.exists("/tmp/qv-owned"):
            os.remove("/tmp/qv-owned")
        r = self.bridge.call("api_connect", {"city": "Hooked"}, timeout=60)
        self.assertEqual(r.err, "tunnel configuration refused: it holds a PostUp line, which would run a command as root")
        self.assertFalse(os.path.exists("/tmp/qv-owned"))
        self.assertIsNone(self.bridge.call("vpn_active").value)
        self.assert_unprotected()


if __name__ == "__main__":
    unittest.main()
