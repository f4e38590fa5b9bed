"""The configuration download against a scripted server: the request it
sends, how the body is decoded, and the exact bytes of the file written."""

import json
import os
import unittest

from harness import ScriptedServer, assert_owner_only, on_windows
from tunnel_rig import TunnelRig

TOKEN = "tok-123"
TEXT = "[Interface]\r\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\r\n# Zürich – ok\r\n"


class ConfDownload(unittest.TestCase):
    def setUp(self):
        self.answer = None
        self.server = ScriptedServer(self._answer)
        self.addCleanup(lambda: self.server.stop())  # whichever server the test left there
        self.rig = TunnelRig(service="RUNNING")
        # Cleanups, unlike tearDown, also run when the sign-in below fails.
        self.addCleanup(lambda: self.assertEqual(self.rig.close(), 0))
        self.bridge = self.rig.start_bridge()
        r = self.bridge.call("api_login", {"apiBase": self.server.url, "username": "u", "password": "p"})
        self.assertTrue(r.ok, r)

    def _answer(self, req):
        if req.path == "/api/login":
            return 200, json.dumps({"token": TOKEN}).encode()
        return self.answer(req)

    def test_request_path_and_header(self):
        self.answer = lambda req: (200, b"[Interface]\n", {"Content-Type": "text/plain"})
        cases = [
            ("plain", "/api/my/devices/plain/wireguard"),
            ("../a/b c?d#e%fü", "/api/my/devices/..%2Fa%2Fb%20c%3Fd%23e%25f%C3%BC/wireguard"),
        ]
        for name, path in cases:
            with self.subTest(name=name):
                self.assertTrue(self.bridge.call("vpn_connect", {"name": name}).ok)
                req = self.server.requests[-1]
                self.assertEqual((req.method, req.path), ("GET", path))
                self.assertEqual(req.headers.get("Authorization"), "Bearer " + TOKEN)

    def test_body_decoding_and_file_bytes(self):
        # The decoder's corners are unit-tested; here the road from body to file.
        utf8 = TEXT.encode("utf-8")
        lf = TEXT.replace("\r\n", "\n").encode()
        cases = [
            # (body, Content-Type, file bytes expected)
            (utf8, "text/plain; charset=utf-8", utf8),
            (b"\xef\xbb\xbf" + lf, "text/plain; charset=ISO-8859-1", lf),  # the mark beats the charset
            (b"\xfe\xff" + TEXT.encode("utf-16-be"), "text/plain", utf8),
            (TEXT.encode("cp1252"), "text/plain; format=flowed; charset=windows-1252", utf8),
            (b"[Interface]\nName = \xff\xfe\xc3\n", "text/plain", "[Interface]\nName = \ufffd\ufffd\ufffd\n".encode()),
        ]
        for i, (body, content_type, expected) in enumerate(cases):
            with self.subTest(case=i, content_type=content_type):
                self.answer = lambda req: (200, body, {"Content-Type": content_type})
                # A new name each time, so that every call really brings the tunnel up.
                self.assertTrue(self.bridge.call("vpn_connect", {"name": f"p{i}"}).ok)
                self.assertEqual(self.rig.conf_bytes(), expected)
                self.assertEqual(self.rig.service()["loaded_conf"], expected)

    def test_existing_open_file_becomes_owner_only(self):
        os.makedirs(self.rig.conf_dir, mode=0o755)
        with open(self.rig.conf, "wb") as f:
            f.write(b"old text that is longer than the new one\n" * 10)
        os.chmod(self.rig.conf, 0o644)
        self.answer = lambda req: (200, b"[Interface]\n", {"Content-Type": "text/plain"})
        self.assertTrue(self.bridge.call("vpn_connect", {"name": "p"}).ok)
        self.assertEqual(self.rig.conf_bytes(), b"[Interface]\n")
        assert_owner_only(self, self.rig.conf, 0o600)
        # The folder that holds the key is made ours alone too.
        assert_owner_only(self, self.rig.conf_dir, 0o700)

    def test_unwritable_configuration_gives_the_system_text(self):
        os.makedirs(self.rig.conf)  # a folder where the file should be
        self.answer = lambda req: (200, b"[Interface]\n", {"Content-Type": "text/plain"})
        r = self.bridge.call("vpn_connect", {"name": "p"})
        # The system's own words (wine's, under wine).
        self.assertEqual(r.err, on_windows("Access denied.", "Is a directory"))
        self.assertIsNone(self.bridge.call("vpn_active").value)

    def test_download_failures(self):
        cases = [
            (lambda req: (500, b'{"error": "boom"}'), "could not fetch wireguard config", "500 Internal Server Error"),
            (lambda req: (401, b'{"error": "bad token"}'), "could not fetch wireguard config", "401 Unauthorized"),
            (lambda req: (599, b"x", {"Content-Type": "text/plain"}), "could not fetch wireguard config",
             "599 <unknown status code>"),
            # the body breaks off: the client's text for a body that could not be received
            (lambda req: (200, b"short", {"Content-Type": "text/plain", "Content-Length": "50"}),
             "request or response body error", "200 OK"),
        ]
        for i, (answer, error, status) in enumerate(cases):
            with self.subTest(status=status):
                self.answer = answer
                self.rig.take_logs()
                r = self.bridge.call("vpn_connect", {"name": f"f{i}"})
                self.assertEqual(r.err, error)
                self.assertEqual(self.rig.take_logs(2), [f"fetch_conf: GET wireguard conf for f{i}",
                                                         f"fetch_conf: status {status}"])
                self.assertFalse(os.path.exists(self.rig.conf))

    def test_unreachable_service_gives_the_client_text_without_status_line(self):
        self.server.stop()  # the signed-in base now refuses connections
        self.server = ScriptedServer(lambda req: (200, b"{}"))  # for the clean-up
        self.rig.take_logs()
        r = self.bridge.call("vpn_connect", {"name": "a b"})
        self.assertRegex(r.err, r"^error sending request for url \(http://127\.0\.0\.1:\d+/api/my/devices/a%20b/wireguard\)$")
        self.assertEqual(self.rig.take_logs(1), ["fetch_conf: GET wireguard conf for a b"])
        self.assertFalse(os.path.exists(self.rig.conf))

if __name__ == "__main__":
    unittest.main()
