"""The public-address lookup: its own client, its checks and texts."""

import json
import unittest

from harness import Bridge, ScriptedServer, unused_port


class GeoLookup(unittest.TestCase):
    def run_geo(self, answer, env=None, extra=()):
        server = ScriptedServer(answer)
        bridge = Bridge(args=["--geo-url", server.url + "/", "--geo-timeout-ms", "1500", *extra], env=env)
        try:
            return bridge.call("api_geo"), server.requests
        finally:
            bridge.cleanup()
            server.stop()

    def test_answers(self):
        ok_v4 = {"success": True, "ip": "203.0.113.7", "city": "Berlin", "region": "Berlin", "country": "Germany",
                 "connection": {"isp": "Example ISP", "org": "Example Org"}}
        cases = [
            ((200, json.dumps(ok_v4).encode()), ("ok", ok_v4)),
            ((200, b'{"ip": "2001:db8::1", "extra": [1]}'), ("ok", {"ip": "2001:db8::1", "extra": [1]})),
            ((200, b'{"success": "false", "ip": "::ffff:192.0.2.1"}'), ("ok", {"success": "false", "ip": "::ffff:192.0.2.1"})),
            ((429, b'{"success": false}'), ("err", "geo endpoint returned HTTP 429")),
            ((429, b"Too many requests"), ("err", "error decoding response body")),
            ((503, b""), ("err", "error decoding response body")),
            ((200, b'{"success": false, "ip": "203.0.113.7"}'), ("err", "geo endpoint reported failure")),
            ((200, b'{"success": true}'), ("err", "geo endpoint returned no valid IP")),
            ((200, b'{"ip": 12345}'), ("err", "geo endpoint returned no valid IP")),
            ((200, b'["203.0.113.7"]'), ("err", "geo endpoint returned no valid IP")),
        ]
        for answer, expected in cases:
            with self.subTest(answer=answer):
                r, reqs = self.run_geo(lambda req, a=answer: a)
                self.assertEqual(("ok", r.value) if r.ok else ("err", r.err), expected)
                self.assertEqual(reqs[0].method, "GET")
                self.assertEqual(reqs[0].path, "/")
                self.assertEqual(reqs[0].headers.get("Accept"), "application/json")
                self.assertNotIn("Authorization", reqs[0].headers)

    def test_ip_must_be_exactly_an_address(self):
        good = ["0.0.0.0", "255.255.255.255", "8.8.8.8", "::", "::1", "2001:db8:0:0:0:0:2:1", "fe80::1",
                "2001:DB8::A", "::ffff:10.0.0.1"]
        bad = ["", " 8.8.8.8", "8.8.8.8 ", "8.8.8.8:53", "[::1]", "fe80::1%eth0", "256.1.1.1", "1.2.3",
               "1.2.3.4.5", "01.2.3.4", "1.2.3.4/24", "example.com", "::1::2", "12345::", "2001:db8::g"]
        current = {}
        server = ScriptedServer(lambda req: (200, json.dumps({"ip": current["ip"]}).encode()))
        bridge = Bridge(args=["--geo-url", server.url + "/"])
        try:
            for ip in good + bad:
                with self.subTest(ip=ip):
                    current["ip"] = ip
                    r = bridge.call("api_geo")
                    if ip in good:
                        self.assertTrue(r.ok, r)
                    else:
                        self.assertEqual(r.err, "geo endpoint returned no valid IP")
        finally:
            bridge.cleanup()
            server.stop()

    def test_proxy_settings_are_ignored(self):
        port = unused_port()
        dead_proxy = f"http://127.0.0.1:{port}"
        env = {"http_proxy": dead_proxy, "HTTPS_PROXY": dead_proxy, "https_proxy": dead_proxy, "ALL_PROXY": dead_proxy,
               "all_proxy": dead_proxy, "no_proxy": None, "NO_PROXY": None}
        r, reqs = self.run_geo(lambda req: (200, b'{"ip": "192.0.2.4"}'), env=env)
        self.assertTrue(r.ok, r)
        self.assertEqual(reqs[0].path, "/")

    def test_unreachable_and_silent_endpoints(self):
        port = unused_port()
        bridge = Bridge(args=["--geo-url", f"http://127.0.0.1:{port}/"])
        try:
            self.assertEqual(bridge.call("api_geo").err, f"error sending request for url (http://127.0.0.1:{port}/)")
        finally:
            bridge.cleanup()
        r, _ = self.run_geo(lambda req: "hang")
        self.assertTrue(r.err.startswith("error sending request for url (http://127.0.0.1:"), r)


if __name__ == "__main__":
    unittest.main()
