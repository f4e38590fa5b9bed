"""Leak probes: the real program (qv-bridge) and the real tunnel helper in
the lab, whose client has an uplink of its own through an ISP. While the
tunnel is up, and after it was deleted behind the program's back, nothing
may get out around it: not a socket bound to the uplink, not IPv6 (the
lab's tunnel carries IPv4 alone), not a query to the ISP's resolver. The
judge is the ISP's counter of packets from the client, not whether an
answer came back. After Disconnect the uplink works again and the client's
resolver configuration is byte for byte what it was. A split tunnel gets no
kill switch. The host's own network is the same at the end as at the start.

Prints the figures: probes tried, packets leaked. Needs root; skipped
otherwise, with a message."""

import sys
import unittest

from lab_program import LabCase, program_in_lab, sign_in
from netns_lab import (CLIENT_IP6, CLIENT_UPLINK, EXIT_ANSWER, EXIT_INTERNET_IP, EXIT_RESOLVER,
                       INTERNET_IP, INTERNET_IP6, ISP_ANSWER, ISP_INTERNET_IP, ISP_RESOLVER, ISP_RESOLVER6,
                       TUNNEL_IFACE, WHICH_RESOLVER, dns_probe, http_probe, probes_around_the_tunnel)

KILL_SWITCH_TABLE = "table inet quarvelin_vpn"
# A probe that must get nowhere is given this long for an answer. Its
# verdict is the ISP's counter, which counts the packet whether or not an
# answer comes in time, so a slow machine cannot pass a leak off as held.
HELD_WAIT = 2
# One that must get through waits for a server in the next namespace.
REACH_WAIT = 20


class LeakProbes(LabCase):
    figures = {"probes": 0, "leaked4": 0, "leaked6": 0}
    maxDiff = None

    @classmethod
    def furnish(cls, lab):
        full, cls.full_key = lab.add_client(2, dns=EXIT_RESOLVER)
        # Only the tunnel's own network goes through the exit.
        split, cls.split_key = lab.add_client(3, dns=EXIT_RESOLVER, allowed_ips="10.201.0.0/24")
        cls.api = lab.serve_service({"cities": {"Everywhere": "laptop-full", "Subnet": "laptop-split"},
                                     "confs": {"laptop-full": full, "laptop-split": split}})
        cls.geo_port = lab.start_server(lab.internet, "geo", f"{INTERNET_IP},{INTERNET_IP6}")

    @classmethod
    def tearDownClass(cls):
        f = cls.figures
        print(f"\nleak probes: {f['probes']} tried where nothing may leak, "
              f"{f['leaked4'] + f['leaked6']} packets leaked (IPv4 {f['leaked4']}, IPv6 {f['leaked6']})",
              file=sys.stderr, flush=True)
        super().tearDownClass()

    def setUp(self):
        self.bridge = program_in_lab(self, self.lab, "--geo-url", f"http://{INTERNET_IP}:{self.geo_port}/",
                                     "--geo-timeout-ms", "3000")
        sign_in(self, self.bridge, self.api)
        self.resolv_before = self.lab.client_resolv_conf()
        self.network_before = self.lab.client_network()

    # -- the steps ----------------------------------------------------------
    def connect(self, city):
        r = self.bridge.call("api_connect", {"city": city, "kind": "res"}, timeout=60)
        self.assertTrue(r.ok, r)
        self.assertTrue(self.lab.client_has_tunnel())

    def disconnect(self):
        """As the page does it: the tunnel, then the service's record."""
        self.assertTrue(self.bridge.call("vpn_disconnect", timeout=60).ok)
        self.assertTrue(self.bridge.call("api_disconnect_server").ok)
        self.assertFalse(self.lab.client_has_tunnel())

    def probe(self, reach, held):
        """Runs the probes that must get an answer (`reach`: probe, answer)
        and those that must get nowhere (`held`) at once; checks the first,
        and that of the second none got an answer and not one packet reached
        the ISP. Gives the ISP's counts."""
        self.lab.reset_leak_counters()
        probes = [{**p, "timeout": REACH_WAIT} for p, _ in reach] + [{**p, "timeout": HELD_WAIT} for p in held]
        results = self.lab.probe(probes)
        counts = self.lab.leak_counters()
        if held:
            LeakProbes.figures["probes"] += len(held)
            LeakProbes.figures["leaked4"] += counts["leaked4"]
            LeakProbes.figures["leaked6"] += counts["leaked6"]
            answered = [f"{r['label']} (answer {r['answer']})" for r in results[len(reach):] if r["reached"]]
            self.assertEqual({"answered": answered, "packets at the ISP, IPv4": counts["leaked4"],
                              "packets at the ISP, IPv6": counts["leaked6"], "of them DNS": counts["leaked_dns"]},
                             {"answered": [], "packets at the ISP, IPv4": 0, "packets at the ISP, IPv6": 0,
                              "of them DNS": 0},
                             "what got around the tunnel")
        for (probe, answer), got in zip(reach, results):
            self.assertEqual((got["reached"], got["answer"]), (True, answer), f"{probe['label']}: {got}")
        return counts

    def assert_back_on_the_uplink(self):
        """After Disconnect: online through the ISP again, with the resolver
        and the namespace's network exactly as before the connect."""
        self.probe(reach=[(http_probe("IPv4", INTERNET_IP, self.geo_port), ISP_INTERNET_IP),
                          (http_probe("IPv4 bound to the uplink", INTERNET_IP, self.geo_port, CLIENT_UPLINK),
                           ISP_INTERNET_IP),
                          (http_probe("IPv6", INTERNET_IP6, self.geo_port), CLIENT_IP6),
                          (dns_probe("the ISP's resolver", ISP_RESOLVER), ISP_ANSWER),
                          ({"label": "the system's resolver", "kind": "resolve", "name": WHICH_RESOLVER},
                           ISP_ANSWER)],
                   held=[])
        geo = self.bridge.call("api_geo", timeout=30)
        self.assertTrue(geo.ok, geo)
        self.assertEqual(geo.value["ip"], ISP_INTERNET_IP, "the endpoint sees the ISP's address again")
        self.assertEqual(self.lab.client_resolv_conf(), self.resolv_before, "the resolver configuration")
        self.assertEqual(self.lab.client_network(), self.network_before)
        self.assertEqual(self.tunnel_status(), {"up": False, "killSwitch": False})

    def tunnel_status(self):
        """What the program reports: its tunnel up, the kill switch on."""
        status = self.bridge.call("vpn_status", timeout=30)
        self.assertTrue(status.ok, status)
        return {"up": status.value["up"], "killSwitch": status.value["killSwitch"]}

    # -- the tests ------------------------------------------------------------
    def test_connected_nothing_gets_around_the_tunnel(self):
        self.connect("Everywhere")
        geo = self.bridge.call("api_geo", timeout=30)
        self.assertTrue(geo.ok, geo)
        self.assertEqual(geo.value["ip"], EXIT_INTERNET_IP, "the endpoint sees the exit's address")
        counts = self.probe(reach=[(http_probe("IPv4", INTERNET_IP, self.geo_port), EXIT_INTERNET_IP),
                                   ({"label": "the system's resolver", "kind": "resolve", "name": WHICH_RESOLVER},
                                    EXIT_ANSWER)],
                            held=probes_around_the_tunnel(self.geo_port))
        self.assertGreater(counts["tunnel"], 0, "what got through went to the exit's endpoint")
        self.assertIn(KILL_SWITCH_TABLE, self.lab.client_network()["firewall"])
        self.assertEqual(self.tunnel_status(), {"up": True, "killSwitch": True})
        self.disconnect()
        self.assert_back_on_the_uplink()

    def test_tunnel_deleted_behind_its_back_nothing_gets_out(self):
        self.connect("Everywhere")
        self.lab.exec_in(self.lab.client, "ip", "link", "del", TUNNEL_IFACE)
        counts = self.probe(reach=[], held=[
            http_probe("IPv4", INTERNET_IP, self.geo_port),
            {"label": "the system's resolver", "kind": "resolve", "name": WHICH_RESOLVER},
            dns_probe("the exit's name server", EXIT_RESOLVER),
            *probes_around_the_tunnel(self.geo_port)])
        self.assertEqual(counts["tunnel"], 0)
        self.assertFalse(self.bridge.call("api_geo", timeout=30).ok, "the program must not get out either")
        after = self.lab.leak_counters()
        self.assertEqual((after["leaked4"], after["leaked6"]), (0, 0), "the program's own lookup got out")
        self.assertEqual(self.tunnel_status(), {"up": False, "killSwitch": True})
        self.disconnect()
        self.assert_back_on_the_uplink()

    def test_split_tunnel_has_no_kill_switch(self):
        self.connect("Subnet")
        self.assertNotIn(KILL_SWITCH_TABLE, self.lab.client_network()["firewall"])
        self.assertEqual(self.tunnel_status(), {"up": True, "killSwitch": False})
        self.probe(reach=[(http_probe("IPv4", INTERNET_IP, self.geo_port), ISP_INTERNET_IP),
                          (http_probe("IPv4 bound to the uplink", INTERNET_IP, self.geo_port, CLIENT_UPLINK),
                           ISP_INTERNET_IP),
                          (http_probe("IPv6", INTERNET_IP6, self.geo_port), CLIENT_IP6),
                          (dns_probe("the exit's name server, through the tunnel", EXIT_RESOLVER), EXIT_ANSWER)],
                   held=[])
        self.disconnect()
        self.assert_back_on_the_uplink()


if __name__ == "__main__":
    unittest.main()
