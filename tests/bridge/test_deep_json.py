"""JSON nested far deeper than anything we are sent, from every outside
source: each is refused with that source's parse-error text, and the
process goes on answering. Without a bound, copying or writing such a value
recurses once per level and overflows the command thread's stack."""

import json
import os
import unittest

from harness import Bridge, ScriptedServer, write_session

DEEP = 100_000


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


class DeepJson(unittest.TestCase):
    def setUp(self):
        self.answers = {}

        def answer(req):
            if req.path == "/api/login":
                return 200, b'{"token": "t"}'
            return self.answers.get(req.path, (200, b"{}"))

        self.server = ScriptedServer(answer)
        self.addCleanup(self.server.stop)
        self.bridge = Bridge(args=["--geo-url", self.server.url + "/geo"])
        self.addCleanup(self.bridge.cleanup)

    def still_answers(self):
        r = self.bridge.call("vpn_active")
        self.assertTrue(r.ok and r.value is None, r)

    def test_service_and_geolocation_answers(self):
        self.assertTrue(self.bridge.call("api_login", {"apiBase": self.server.url, "username": "u", "password": "p"}).ok)
        deep_list = ('{"locations": ' + nested(DEEP) + ', "kinds": ["res"]}').encode()
        deep_geo = ('{"ip": "203.0.113.7", "extra": ' + nested(DEEP, '{"a": 1}') + "}").encode()
        self.answers = {"/api/locations": (200, deep_list), "/geo": (200, deep_geo),
                        "/api/me": (500, ('{"error": ' + nested(DEEP, '"x"') + "}").encode())}
        for cmd in ("api_locations", "api_geo", "api_me"):
            with self.subTest(cmd=cmd):
                self.assertEqual(self.bridge.call(cmd, timeout=30).err, "error decoding response body")
                self.still_answers()
        # At the bound itself a value still passes.
        self.answers["/api/locations"] = (200, ('{"locations": ' + nested(255) + "}").encode())
        self.assertTrue(self.bridge.call("api_locations").ok)

    def test_the_session_file(self):
        deep = '{"base": "%s", "token": "t", "username": "u", "x": %s}' % (self.server.url, nested(20_000))
        write_session(self.bridge, deep)
        self.assertEqual(self.bridge.call("api_restore").err, "no saved session")
        self.still_answers()

    def test_request_lines(self):
        for line in ('{"id": 1, "cmd": "vpn_active", "args": {"x": %s}}' % nested(90_000),
                     '{"id": %s, "cmd": "vpn_active"}' % nested(90_000)):
            with self.subTest(line=line[:40]):
                self.bridge.send_raw(line)
                self.assertEqual(self.bridge.wait(None).err, "bad request line: not a JSON object")
                self.still_answers()


if __name__ == "__main__":
    unittest.main()
