"""Server-side connect and disconnect: what is sent, what is logged, and
that no tunnel is ever reported up when the local bring-up fails."""

import json
import unittest

from harness import Bridge, ScriptedServer


class ConnectCase(unittest.TestCase):
    def setUp(self):
        self.answer = lambda req: (200, b"{}")

        def route(req):
            if req.path == "/api/login":
                return 200, b'{"token": "tok"}'
            return self.answer(req)

        self.server = ScriptedServer(route)
        self.addCleanup(self.server.stop)
        # The Windows service driver: its bring-up fails here for want of WireGuard for Windows.
        self.bridge = Bridge(args=["--tunnel-driver", "windows-service"])
        # Cleanups, unlike tearDown, also run when the sign-in below fails.
        self.addCleanup(self.bridge.cleanup)
        self.assertTrue(self.bridge.call("api_login", {"apiBase": self.server.url, "username": "u", "password": "p"}).ok)

    def connect_logs(self):
        return [l for l in self.bridge.log_lines() if l.startswith("[qv] api_connect:")]

    def test_request_body_rules(self):
        cases = [
            # (city, kind or missing, body sent)
            ("Berlin", "res", {"city": "Berlin", "kind": "res"}),
            (" Berlin ", "dc", {"city": " Berlin ", "kind": "dc"}),
            ("   ", "res", {"kind": "res"}),
            ("\u2003", None, {}),
            ("Oslo", "RES", {"city": "Oslo"}),
            ("Oslo", "mobile", {"city": "Oslo"}),
            ("Oslo", "", {"city": "Oslo"}),
            ("Oslo", ..., {"city": "Oslo"}),
        ]
        for city, kind, body in cases:
            with self.subTest(city=city, kind=kind):
                args = {"city": city} if kind is ... else {"city": city, "kind": kind}
                r = self.bridge.call("api_connect", args)
                self.assertEqual(r.value, {})
                req = self.server.requests[-1]
                self.assertEqual((req.method, req.path), ("POST", "/api/connect"))
                self.assertEqual(json.loads(req.body), body)
                self.assertEqual(req.headers.get("Content-Type"), "application/json")

    def test_answers_without_a_profile_are_given_at_once(self):
        for answer in [{"exit_ip": None}, {"profile": ""}, {"profile": 42}, {"profile": None}]:
            with self.subTest(answer=answer):
                self.answer = lambda req, a=answer: (200, json.dumps(a).encode())
                before = len(self.server.requests)
                r = self.bridge.call("api_connect", {"city": "Berlin", "kind": "res"})
                self.assertEqual(r.value, answer)
                self.assertEqual(len(self.server.requests) - before, 1)  # no configuration download
        self.assertEqual(self.connect_logs()[-3:], [
            "[qv] api_connect: POST /api/connect",
            "[qv] api_connect: server replied 200 OK",
            "[qv] api_connect: profile=(none)",
        ])
        self.assertIsNone(self.bridge.call("vpn_active").value)

    def test_failure_status_is_logged_and_given(self):
        self.answer = lambda req: (599, b'{"error": "no exits left"}')
        self.assertEqual(self.bridge.call("api_connect", {"city": "Berlin"}).err, "no exits left")
        self.assertEqual(self.connect_logs(), [
            "[qv] api_connect: POST /api/connect",
            "[qv] api_connect: server replied 599 <unknown status code>",
        ])

    def test_failed_bring_up_gives_its_text_not_the_answer(self):
        answer = {"profile": "dev 1/x", "exit_ip": "203.0.113.9", "exit_geo": {"city": "Berlin"}}

        def serve(req):
            if req.path == "/api/connect":
                return 200, json.dumps(answer).encode()
            return 200, b"[Interface]\nPrivateKey = x\n", {"Content-Type": "text/plain"}

        self.answer = serve
        r = self.bridge.call("api_connect", {"city": "Berlin", "kind": "dc"}, timeout=60)
        # This machine has no WireGuard for Windows: the honest answer.
        self.assertEqual(r.err, "install the official WireGuard client for Windows first")
        self.assertEqual(self.server.requests[-1].path, "/api/my/devices/dev%201%2Fx/wireguard")
        self.assertEqual(self.connect_logs(), [
            "[qv] api_connect: POST /api/connect",
            "[qv] api_connect: server replied 200 OK",
            "[qv] api_connect: profile=dev 1/x",
            "[qv] api_connect: bringing local tunnel up",
        ])
        self.assertIsNone(self.bridge.call("vpn_active").value)

    def test_a_configuration_larger_than_any_real_one_is_refused(self):
        for size, error in ((1024 * 1024, "install the official WireGuard client for Windows first"),
                            (1024 * 1024 + 1, "request or response body error")):
            with self.subTest(size=size):
                self.answer = lambda req, n=size: (200, b'{"profile": "p"}') if req.path == "/api/connect" \
                    else (200, b"#" * n, {"Content-Type": "text/plain"})
                self.assertEqual(self.bridge.call("api_connect", {"city": "Berlin"}).err, error)

    def test_values_in_log_lines_cannot_forge_lines(self):
        forged = "x\n[qv] api_connect: local tunnel up\r\n[qv] vpn_up: fake"
        self.answer = lambda req: (200, json.dumps({"profile": forged}).encode()) if req.path == "/api/connect" \
            else (404, b'{"error": "no"}')
        self.assertEqual(self.bridge.call("api_connect", {"city": "Berlin"}).err, "could not fetch wireguard config")
        self.assertEqual(self.bridge.call("vpn_connect", {"name": forged}).err, "could not fetch wireguard config")
        lines = self.bridge.log_lines()
        self.assertNotIn("[qv] api_connect: local tunnel up", lines)
        self.assertNotIn("[qv] vpn_up: fake", lines)
        escaped = "x\\n[qv] api_connect: local tunnel up\\r\\n[qv] vpn_up: fake"
        self.assertIn("[qv] api_connect: profile=" + escaped, lines)
        self.assertEqual(lines.count("[qv] fetch_conf: GET wireguard conf for " + escaped), 2)

    def test_disconnect_server(self):
        self.answer = lambda req: (500, b'{"error": "busy"}')
        self.assertEqual(self.bridge.call("api_disconnect_server").err, "busy")
        self.answer = lambda req: (200, b'{"ok": true}')
        r = self.bridge.call("api_disconnect_server")
        self.assertTrue(r.ok)
        self.assertIsNone(r.value)
        self.assertEqual(self.server.requests[-1].body, b"{}")

    def test_signed_out_connect_logs_only_its_first_line(self):
        self.bridge.call("api_logout")
        self.assertEqual(self.bridge.call("api_connect", {"city": "Berlin"}).err, "not logged in")
        self.assertEqual(self.connect_logs(), ["[qv] api_connect: POST /api/connect"])
        self.assertEqual(self.bridge.call("api_disconnect_server").err, "not logged in")


if __name__ == "__main__":
    unittest.main()
