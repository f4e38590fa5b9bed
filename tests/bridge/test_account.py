"""Sign-in, restore, sign-out and the profile commands against the local
service, and the session file they leave behind."""

import json
import os
import unittest

from harness import Bridge, DevService, ScriptedServer, assert_owner_only, linux_only, unused_port, write_session

PNG = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]


class WithService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = DevService()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def setUp(self):
        self.bridge = Bridge()

    def tearDown(self):
        self.bridge.cleanup()

    def login(self, bridge=None, base=None, user="demo", password="demo"):
        return (bridge or self.bridge).call("api_login", {"apiBase": base or self.svc.api, "username": user,
                                                           "password": password})

    def saved(self):
        with open(self.bridge.session_file, "rb") as f:
            return f.read()


class SignIn(WithService):
    def test_sign_in_writes_the_exact_owner_only_session_file(self):
        r = self.login(base=self.svc.api + "///")
        self.assertEqual(r.value, "demo")
        raw = self.saved()
        token = json.loads(raw)["token"]
        self.assertEqual(raw, ('{"base":"%s","token":"%s","username":"demo"}' % (self.svc.api, token)).encode())
        assert_owner_only(self, self.bridge.session_file, 0o600)
        assert_owner_only(self, self.bridge.config_dir, 0o700)
        self.assertEqual(self.bridge.call("api_me").value["display_name"], "demo")

    def test_wrong_password_keeps_the_current_session(self):
        self.assertTrue(self.login().ok)
        before = self.saved()
        self.assertEqual(self.login(password="nope").err, "invalid username or password")
        self.assertEqual(self.saved(), before)
        self.assertTrue(self.bridge.call("api_me").ok)

    def test_restore_in_a_new_process(self):
        self.assertTrue(self.login().ok)
        self.bridge.close()
        second = Bridge(home=self.bridge.home)
        try:
            self.assertEqual(second.call("api_restore").value, "demo")
            self.assertTrue(second.call("api_me").ok)
            self.assertIsNone(second.call("vpn_active").value)
        finally:
            second.cleanup()

    def test_restore_with_a_revoked_token_forgets_the_file(self):
        self.assertTrue(self.login().ok)
        token = json.loads(self.saved())["token"]
        status, _ = self.svc.request("POST", "/api/logout", token=token)
        self.assertEqual(status, 200)
        self.assertEqual(self.bridge.call("api_restore").err, "no saved session")
        self.assertFalse(os.path.exists(self.bridge.session_file))
        self.assertEqual(self.bridge.call("api_restore").err, "no saved session")
        # The in-memory session is left alone: the old token is still sent (and refused).
        self.assertNotEqual(self.bridge.call("api_me").err, "not logged in")

    def test_restore_forgets_the_file_only_when_the_service_refuses_the_token(self):
        text = None
        for status, forgets, error in ((401, True, "no saved session"), (403, True, "no saved session"),
                                       (502, False, "could not check the saved sign-in: the service answered 502 Bad Gateway"),
                                       (500, False, "could not check the saved sign-in: the service answered 500 Internal Server Error"),
                                       (404, False, "could not check the saved sign-in: the service answered 404 Not Found"),
                                       (429, False, "could not check the saved sign-in: the service answered 429 Too Many Requests")):
            with self.subTest(status=status):
                server = ScriptedServer(lambda req: (status, b'{"error": "not now"}'))
                try:
                    text = '{"base":"%s","token":"t","username":"demo"}' % server.url
                    write_session(self.bridge, text)
                    self.assertEqual(self.bridge.call("api_restore").err, error)
                    self.assertEqual(os.path.exists(self.bridge.session_file), not forgets)
                    if not forgets:
                        self.assertEqual(self.saved(), text.encode())
                    self.assertEqual(self.bridge.call("api_me").err, "not logged in")
                finally:
                    server.stop()

    def test_restore_while_the_service_is_unreachable_keeps_the_file(self):
        port = unused_port()
        text = '{"base":"http://127.0.0.1:%d","token":"t","username":"demo"}' % port
        write_session(self.bridge, text)
        self.assertEqual(self.bridge.call("api_restore").err,
                         f"error sending request for url (http://127.0.0.1:{port}/api/me)")
        self.assertEqual(self.saved(), text.encode())
        self.assertEqual(self.bridge.call("api_me").err, "not logged in")

    def test_logout(self):
        self.assertTrue(self.login().ok)
        r = self.bridge.call("api_logout")
        self.assertTrue(r.ok)
        self.assertIsNone(r.value)
        self.assertFalse(os.path.exists(self.bridge.session_file))
        self.assertEqual(self.bridge.call("api_me").err, "not logged in")
        self.assertIsNone(self.bridge.call("vpn_active").value)
        self.assertTrue(self.bridge.call("api_logout").ok, "a second sign-out is harmless")


class SessionFileForms(WithService):
    def token(self):
        status, body = self.svc.request("POST", "/api/login", body={"username": "demo", "password": "demo"})
        self.assertEqual(status, 200)
        return body["token"]

    def test_accepted_and_refused_forms(self):
        tok = self.token()
        base = self.svc.api
        accepted = [
            '{"username":"demo","token":"%s","base":"%s"}' % (tok, base),
            ' \n{ "base" : "%s" ,\t"token":"%s", "username":"demo", "extra": [1, {"x": null}] }\r\n ' % (base, tok),
        ]
        refused = [
            b"",
            b"\xef\xbb\xbf" + ('{"base":"%s","token":"%s","username":"demo"}' % (base, tok)).encode(),
            ('{"base":"%s","token":"%s","username":"demo"} x' % (base, tok)).encode(),
            ('{"base":"%s","token":"%s","username":"demo"}{}' % (base, tok)).encode(),
            ('{"base":"%s","token":5,"username":"demo"}' % base).encode(),
            ('{"base":"%s","token":"%s"}' % (base, tok)).encode(),
            ('{"base":"%s","token":"%s","username":null}' % (base, tok)).encode(),
            ('["%s","%s","demo"]' % (base, tok)).encode(),
            ('{"base":"%s","token":"%s","username":"d\xff"}' % (base, tok)).encode("latin-1"),
            b'{"base": "a", "token": "b", "username": "c"',
            b"\x00\x01\x02",
        ]
        for text in accepted:
            with self.subTest(text=text):
                write_session(self.bridge, text)
                self.assertEqual(self.bridge.call("api_restore").value, "demo")
        for data in refused:
            with self.subTest(data=data):
                write_session(self.bridge, data)
                self.assertEqual(self.bridge.call("api_restore").err, "no saved session")
                with open(self.bridge.session_file, "rb") as f:
                    self.assertEqual(f.read(), data, "an unusable file is left as it was")

    def test_restore_without_a_folder_creates_it_empty(self):
        self.assertFalse(os.path.exists(self.bridge.config_dir))
        self.assertEqual(self.bridge.call("api_restore").err, "no saved session")
        self.assertTrue(os.path.isdir(self.bridge.config_dir))
        self.assertEqual(os.listdir(self.bridge.config_dir), [])

    def test_raw_utf8_names_and_escaped_tokens(self):
        server = ScriptedServer(lambda req: (200, json.dumps({"token": 'a"b\\c\u0001'}).encode()))
        try:
            r = self.login(base=server.url, user=" Zoë 名前 ")
            self.assertEqual(r.value, " Zoë 名前 ")
            self.assertEqual(self.saved(), ('{"base":"%s","token":"a\\"b\\\\c\\u0001","username":" Zoë 名前 "}'
                                            % server.url).encode("utf-8"))
        finally:
            server.stop()

    @linux_only("Windows always has the user's roaming folder")
    def test_no_config_folder_at_all(self):
        bridge = Bridge(env={"HOME": None, "XDG_CONFIG_HOME": None})
        try:
            self.assertEqual(bridge.call("api_restore").err, "no saved session")
            r = self.login(bridge=bridge)
            self.assertEqual(r.value, "demo", "signing in works even when it can't be saved")
            self.assertTrue(bridge.call("api_me").ok)
            self.assertTrue(bridge.call("api_logout").ok)
        finally:
            bridge.cleanup()


class Profile(WithService):
    def setUp(self):
        super().setUp()
        self.assertTrue(self.login().ok)

    def test_display_name_and_avatar_round_trip(self):
        r = self.bridge.call("api_set_name", {"displayName": "Zoë"})
        self.assertEqual(r.value["display_name"], "Zoë")
        me = self.bridge.call("api_me").value
        self.assertEqual(me["display_name"], "Zoë")
        other = [a for a in me["avatars"] if a != me["avatar"]][0]
        self.assertEqual(self.bridge.call("api_set_avatar", {"avatar": other}).value["avatar"], other)
        self.assertTrue(self.bridge.call("api_set_avatar", {"avatar": "no-such"}).err)

    def test_upload_checks_and_round_trip(self):
        cases = [
            ([], "image must be 1 byte \u2013 512 KB"),
            (PNG + [0] * (512 * 1024 + 1 - 8), "image must be 1 byte \u2013 512 KB"),
            (PNG[:7], "not a png or jpeg"),
            ([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0, 0, 0], "not a png or jpeg"),
        ]
        for data, expected in cases:
            with self.subTest(size=len(data)):
                self.assertEqual(self.bridge.call("api_upload_avatar", {"data": data}).err, expected)
        up = self.bridge.call("api_upload_avatar", {"data": PNG + [0] * (512 * 1024 - 8)})
        self.assertTrue(up.ok, up)
        self.assertTrue(up.value["avatar"].startswith("u-"))
        self.assertIn(up.value["avatar"], up.value["avatars"])
        jpeg = self.bridge.call("api_upload_avatar", {"data": [0xFF, 0xD8, 0xFF]})
        self.assertNotEqual(jpeg.err, "not a png or jpeg")
        gone = self.bridge.call("api_delete_avatar")
        self.assertTrue(gone.ok, gone)

    def test_locations_and_profiles(self):
        loc = self.bridge.call("api_locations").value
        self.assertGreaterEqual(len(loc["locations"]), 10)
        for key in ["city", "kind", "label", "flag", "exit_ip", "exit_geo", "exit_stale", "connected"]:
            self.assertIn(key, loc["locations"][0])
        self.assertTrue(self.bridge.call("api_providers").ok)
        name = "my pc/2 ?x"
        created = self.bridge.call("api_create_profile", {"name": f"  {name} ", "session": ""})
        self.assertTrue(created.ok, created)
        self.assertTrue(self.bridge.call("api_profile_status", {"name": name}).ok)
        self.assertIsNone(self.bridge.call("api_delete_profile", {"name": name}).value)
        self.assertTrue(self.bridge.call("api_profile_status", {"name": name}).err)


if __name__ == "__main__":
    unittest.main()
