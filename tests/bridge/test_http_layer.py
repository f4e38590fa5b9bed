"""How requests are formed and how every kind of failure becomes its text,
against small scripted servers."""

import json
import os
import unittest

from harness import Bridge, ConnectProxy, ScriptedServer, unused_port, write_session

TOKEN = 'tok"en\\1'


def login_then(answer_for_rest):
    def answer(req):
        if req.path.endswith("/api/login"):
            return 200, json.dumps({"token": TOKEN}).encode()
        return answer_for_rest(req)
    return answer


class Signed(unittest.TestCase):
    """A bridge signed in to a scripted server whose other answers come from `self.rest`."""

    bridge_args = ()

    def setUp(self):
        self.rest = lambda req: (200, b"{}")
        self.server = ScriptedServer(login_then(lambda req: self.rest(req)))
        self.addCleanup(self.server.stop)
        self.bridge = Bridge(args=self.bridge_args)
        # Cleanups, unlike tearDown, also run when the sign-in below fails.
        self.addCleanup(self.bridge.cleanup)
        r = self.bridge.call("api_login", {"apiBase": self.server.url, "username": "u", "password": "p"})
        self.assertTrue(r.ok, r)

    def last(self):
        return self.server.requests[-1]


class AnswerMapping(Signed):
    def test_status_and_body_combinations(self):
        cases = [
            # (status, body, headers, expected reply)
            (500, b'{"error": "boom"}', None, ("err", "boom")),
            (403, b'{"error": ""}', None, ("err", "")),
            (400, b'{"error": 5}', None, ("err", "api error")),
            (400, b'["error"]', None, ("err", "api error")),
            (404, b'{"message": "nope"}', None, ("err", "api error")),
            (599, b'{"error": "odd status"}', None, ("err", "odd status")),
            (500, b"", None, ("err", "error decoding response body")),
            (502, b"<html><body>Bad gateway</body></html>", {"Content-Type": "text/html"},
             ("err", "error decoding response body")),
            # A redirect status without a Location is the final answer, and a failure.
            (302, b'{"error": "moved, but where"}', None, ("err", "moved, but where")),
            (301, b'{"ok": true}', None, ("err", "api error")),
            (200, b"null", None, ("ok", None)),
            (200, b"[1, 2]", None, ("ok", [1, 2])),
            (201, b'{"error": "not an error on success"}', None, ("ok", {"error": "not an error on success"})),
            (204, b"", None, ("err", "error decoding response body")),
            (200, b'{"a": 1} trailing', None, ("err", "error decoding response body")),
            (200, b'\xef\xbb\xbf{"a": 1}', None, ("err", "error decoding response body")),
            (200, b'{"name": "\xff"}', None, ("err", "error decoding response body")),
            (200, b'{"a": 1', None, ("err", "error decoding response body")),
            (200, b'{"a": 1}', {"Content-Type": "application/json", "Content-Length": "500"},
             ("err", "request or response body error")),
        ]
        for status, body, headers, expected in cases:
            with self.subTest(status=status, body=body):
                self.rest = lambda req, s=status, b=body, h=headers: (s, b, dict(h) if h else {"Content-Type": "application/json"})
                r = self.bridge.call("api_me")
                self.assertEqual(("ok", r.value) if r.ok else ("err", r.err), expected)

    def test_an_answer_too_large_to_hold_is_refused(self):
        huge = b'{"pad": "' + b"x" * (65 * 1024 * 1024) + b'"}'
        self.rest = lambda req: (200, huge)
        self.assertEqual(self.bridge.call("api_locations").err, "request or response body error")
        self.rest = lambda req: (200, b'{"after": true}')
        self.assertEqual(self.bridge.call("api_locations").value, {"after": True})

    def test_unicode_error_text_passes_unchanged(self):
        self.rest = lambda req: (409, json.dumps({"error": "Name «ü» taken\u2013try again"}).encode())
        self.assertEqual(self.bridge.call("api_set_name", {"displayName": "x"}).err, "Name «ü» taken\u2013try again")


class RequestShapes(Signed):
    def test_methods_paths_headers_and_bodies(self):
        png = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 1, 2, 255]
        cases = [
            # (command, args, method, path, content type, body bytes)
            ("api_me", {}, "GET", "/api/me", None, b""),
            ("api_set_name", {"displayName": "  Zoë \"Z\" "}, "PUT", "/api/me", "application/json",
             '{"display_name":"  Zoë \\"Z\\" "}'.encode()),
            ("api_set_avatar", {"avatar": "u-1.png"}, "PUT", "/api/me", "application/json", b'{"avatar":"u-1.png"}'),
            ("api_upload_avatar", {"data": png}, "POST", "/api/avatar", "application/octet-stream", bytes(png)),
            ("api_delete_avatar", {}, "DELETE", "/api/avatar", None, b""),
            ("api_locations", {}, "GET", "/api/locations", None, b""),
            ("api_providers", {}, "GET", "/api/providers", None, b""),
            ("api_profiles", {}, "GET", "/api/profiles", None, b""),
            ("api_create_profile", {"name": " \u00a0laptop\u2003", "session": "  "}, "POST", "/api/profiles",
             "application/json", b'{"name":"laptop"}'),
            ("api_create_profile", {"name": "\t", "session": " s1 "}, "POST", "/api/profiles",
             "application/json", b'{"session":"s1"}'),
            ("api_create_profile", {"name": "", "session": "\n"}, "POST", "/api/profiles", "application/json", b"{}"),
            ("api_profile_status", {"name": "home pc"}, "GET", "/api/profiles/home%20pc/status", None, b""),
            ("api_profile_status", {"name": "../me?x=1#f"}, "GET", "/api/profiles/..%2Fme%3Fx%3D1%23f/status", None, b""),
            ("api_delete_profile", {"name": "a/b"}, "DELETE", "/api/profiles/a%2Fb", None, b""),
            ("api_delete_profile", {"name": ".."}, "DELETE", "/api/profiles/%2E%2E", None, b""),
            ("api_disconnect_server", {}, "POST", "/api/disconnect", "application/json", b"{}"),
        ]
        for cmd, args, method, path, ctype, body in cases:
            with self.subTest(cmd=cmd, args=args):
                self.rest = lambda req: (200, b"{}")
                r = self.bridge.call(cmd, args)
                self.assertTrue(r.ok, r)
                req = self.last()
                self.assertEqual((req.method, req.path), (method, path))
                self.assertEqual(req.headers.get("Authorization"), "Bearer " + TOKEN)
                self.assertEqual(req.headers.get("Content-Type"), ctype)
                self.assertNotIn("Accept-Encoding", req.headers)
                self.assertEqual(req.body, body)

    def test_results_are_encoded_per_command(self):
        self.rest = lambda req: (200, b'{"x": [1, {"y": null}]}')
        self.assertEqual(self.bridge.call("api_profiles").value, {"x": [1, {"y": None}]})
        self.assertIsNone(self.bridge.call("api_delete_profile", {"name": "p"}).value)
        self.assertIsNone(self.bridge.call("api_disconnect_server").value)


class LoginAndTransportFailures(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge(args=["--http-timeout-ms", "1500"])

    def tearDown(self):
        self.bridge.cleanup()

    def login(self, base, username="u", password="p"):
        return self.bridge.call("api_login", {"apiBase": base, "username": username, "password": password})

    def test_login_request_body_is_compact_with_keys_in_byte_order(self):
        server = ScriptedServer(lambda req: (200, b'{"token": "abc"}'))
        try:
            r = self.login(server.url + "///", username=" Zoë ", password=" p\"w ")
            self.assertEqual(r.value, " Zoë ")
            req = server.requests[0]
            self.assertEqual((req.method, req.path), ("POST", "/api/login"))
            self.assertEqual(req.body, '{"password":" p\\"w ","username":" Zoë "}'.encode())
            self.assertEqual(req.headers.get("Content-Type"), "application/json")
            self.assertNotIn("Authorization", req.headers)
        finally:
            server.stop()

    def test_login_answers(self):
        cases = [
            ((500, b'{"error": "db down"}'), "invalid username or password"),
            ((401, b"not json at all"), "invalid username or password"),
            ((200, b'{"token": 5}'), "bad login response"),
            ((200, b'{"token": ""}'), "bad login response"),
            ((200, b'{}'), "bad login response"),
            ((200, b'["token"]'), "bad login response"),
            ((200, b"<html>"), "error decoding response body"),
        ]
        for answer, expected in cases:
            with self.subTest(answer=answer):
                server = ScriptedServer(lambda req, a=answer: a)
                try:
                    self.assertEqual(self.login(server.url).err, expected)
                finally:
                    server.stop()
        self.assertFalse(__import__("os").path.exists(self.bridge.session_file))

    def test_every_success_status_signs_in(self):
        for status in (200, 201, 202):
            with self.subTest(status=status):
                server = ScriptedServer(lambda req: (status, b'{"token": "abc"}'))
                try:
                    self.assertEqual(self.login(server.url).value, "u")
                    self.assertTrue(self.bridge.call("api_me").ok, "signed in with the token")
                    self.assertEqual(server.requests[-1].headers.get("Authorization"), "Bearer abc")
                finally:
                    server.stop()

    def test_unusable_bases(self):
        cases = [
            ("", "cannot reach api: builder error: relative URL without a base"),
            ("api.example", "cannot reach api: builder error: relative URL without a base"),
            ("http:///api", "cannot reach api: builder error: empty host"),
            ("http:/api", "cannot reach api: builder error: empty host"),
            ("ftp://127.0.0.1", "cannot reach api: builder error: URL scheme is not allowed"),
        ]
        for base, expected in cases:
            with self.subTest(base=base):
                self.assertEqual(self.login(base).err, expected)

    def test_unreachable_and_silent_hosts(self):
        port = unused_port()
        self.assertEqual(self.login(f"http://127.0.0.1:{port}").err,
                         f"cannot reach api: error sending request for url (http://127.0.0.1:{port}/api/login)")
        server = ScriptedServer(lambda req: "hang")
        try:
            self.assertEqual(self.login(server.url).err,
                             f"cannot reach api: error sending request for url ({server.url}/api/login)")
        finally:
            server.stop()
        dropper = ScriptedServer(lambda req: "drop")
        try:
            self.assertEqual(self.login(dropper.url).err,
                             f"cannot reach api: error sending request for url ({dropper.url}/api/login)")
        finally:
            dropper.stop()

    def test_signed_out_commands_send_nothing(self):
        server = ScriptedServer(lambda req: (200, b"{}"))
        try:
            for cmd, args in [("api_me", {}), ("api_locations", {}), ("api_set_name", {"displayName": "x"}),
                              ("api_delete_profile", {"name": "p"}), ("api_disconnect_server", {}),
                              ("api_upload_avatar", {"data": [0xFF, 0xD8, 0xFF]})]:
                with self.subTest(cmd=cmd):
                    self.assertEqual(self.bridge.call(cmd, args).err, "not logged in")
            self.assertEqual(server.requests, [])
        finally:
            server.stop()


class UnreadAnswers(unittest.TestCase):
    """Where only the status matters, a body that never comes costs nothing."""

    STALL = {"Content-Type": "application/json", "X-Test-Stall-Body": "1"}

    def setUp(self):
        self.bridge = Bridge()  # the full 120 s client timeout

    def tearDown(self):
        self.bridge.cleanup()

    def test_refused_sign_in_and_good_restore_do_not_wait_for_the_body(self):
        server = ScriptedServer(lambda req: (401, b'{"error": "x"}', dict(self.STALL)))
        try:
            r = self.bridge.call("api_login", {"apiBase": server.url, "username": "u", "password": "p"}, timeout=10)
            self.assertEqual(r.err, "invalid username or password")
        finally:
            server.stop()
        server = ScriptedServer(lambda req: (200, b'{"display_name": "u"}', dict(self.STALL)))
        try:
            write_session(self.bridge, '{"base":"%s","token":"t","username":"someone"}' % server.url)
            self.assertEqual(self.bridge.call("api_restore", timeout=10).value, "someone")
        finally:
            server.stop()

    def test_refused_configuration_download_does_not_wait_for_the_body(self):
        def answer(req):
            if req.path == "/api/login":
                return 200, b'{"token": "t"}'
            if req.path == "/api/connect":
                return 200, b'{"profile": "p1"}'
            return 404, b'{"error": "no such device"}', dict(self.STALL)

        server = ScriptedServer(answer)
        try:
            self.assertTrue(self.bridge.call("api_login", {"apiBase": server.url, "username": "u", "password": "p"}).ok)
            r = self.bridge.call("api_connect", {"city": "Berlin"}, timeout=10)
            self.assertEqual(r.err, "could not fetch wireguard config")
            self.assertIn("[qv] fetch_conf: status 404 Not Found", self.bridge.log_lines())
        finally:
            server.stop()


class HeaderValues(unittest.TestCase):
    def test_a_token_with_control_bytes_is_never_sent(self):
        server = ScriptedServer(lambda req: (200, b"{}"))
        bridge = Bridge()
        try:
            for token in ["t\u0001k", "t\u007fk", "t\r\nX-Injected: 1"]:
                with self.subTest(token=token):
                    write_session(bridge, json.dumps({"base": server.url, "token": token, "username": "u"}))
                    self.assertEqual(bridge.call("api_restore").err, "builder error: invalid header value")
            self.assertEqual(server.requests, [])
            write_session(bridge, json.dumps({"base": server.url, "token": "t\tk\u00e9", "username": "u"}))
            self.assertEqual(bridge.call("api_restore").value, "u", "tabs and non-ASCII bytes are allowed")
        finally:
            bridge.cleanup()
            server.stop()


class Proxies(unittest.TestCase):
    def test_service_requests_honour_the_proxy_environment(self):
        proxy = ScriptedServer(lambda req: (200, b'{"token": "via-proxy"}'))
        bridge = Bridge(env={"http_proxy": proxy.url, "no_proxy": ""})
        try:
            r = bridge.call("api_login", {"apiBase": "http://service.example.invalid", "username": "u", "password": "p"})
            self.assertTrue(r.ok, r)
            # With or without the scheme's own port it names the same resource.
            self.assertIn(proxy.requests[0].path, ("http://service.example.invalid/api/login",
                                                   "http://service.example.invalid:80/api/login"))
        finally:
            bridge.cleanup()
            proxy.stop()

    def test_only_the_service_answers_for_the_service(self):
        # The service sits behind an HTTPS proxy that answers the tunnel request
        # itself and never lets anything through. Whatever it says, no command
        # may read it as the service's answer, and nothing saved may be lost.
        # A name only the proxy could look up: the request goes nowhere else.
        base = f"https://service.example.invalid:{unused_port()}"
        send_error = f"error sending request for url ({base}/api/me)"
        for status in (200, 407, 502):
            with self.subTest(status=status):
                proxy = ConnectProxy(status)
                bridge = Bridge(env={"https_proxy": proxy.url, "no_proxy": ""})
                try:
                    saved = json.dumps({"base": base, "token": "tok", "username": "u"})
                    write_session(bridge, saved)
                    self.assertEqual(bridge.call("api_restore").err, send_error)
                    with open(bridge.session_file) as f:
                        self.assertEqual(f.read(), saved, "the sign-in must survive a proxy's refusal")
                    r = bridge.call("api_login", {"apiBase": base, "username": "u", "password": "p"})
                    self.assertEqual(r.err, f"cannot reach api: error sending request for url ({base}/api/login)")
                    self.assertTrue(proxy.requests, "the requests must have gone to the proxy")
                    self.assertTrue(all(line.startswith("CONNECT service.example.invalid:") for line in proxy.requests))
                finally:
                    bridge.cleanup()
                    proxy.stop()

    def test_a_proxy_asking_for_credentials_is_not_the_service(self):
        # A forwarding proxy for plain http answers 407 in the service's place.
        proxy = ScriptedServer(lambda req: (407, b'{"token": "from-the-proxy"}',
                                            {"Proxy-Authenticate": 'Basic realm="p"', "Content-Type": "application/json"}))
        bridge = Bridge(env={"http_proxy": proxy.url, "no_proxy": ""})
        try:
            base = "http://service.example.invalid"
            r = bridge.call("api_login", {"apiBase": base, "username": "u", "password": "p"})
            self.assertEqual(r.err, f"cannot reach api: error sending request for url ({base}/api/login)")
            write_session(bridge, json.dumps({"base": base, "token": "tok", "username": "u"}))
            self.assertEqual(bridge.call("api_restore").err, f"error sending request for url ({base}/api/me)")
            self.assertTrue(os.path.exists(bridge.session_file))
        finally:
            bridge.cleanup()
            proxy.stop()


if __name__ == "__main__":
    unittest.main()
