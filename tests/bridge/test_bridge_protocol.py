"""The command bridge as the page meets it: names, argument reading,
result encoding, and calls that never wait behind one another."""

import json
import time
import unittest

from harness import Bridge, ScriptedServer


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge()

    def tearDown(self):
        self.bridge.cleanup()


class CommandNames(BridgeCase):
    def test_unknown_and_wrong_case_names_are_not_found(self):
        for name in ["api_nope", "API_ME", "api_me ", "", "vpn_Active"]:
            with self.subTest(name=name):
                r = self.bridge.call(name)
                self.assertEqual(r.err, f"Command {name} not found")

    def test_every_table_command_is_known(self):
        # A known command never answers "not found", whatever else it says.
        names = ["api_login", "api_restore", "api_logout", "api_me", "api_set_name", "api_set_avatar",
                 "api_upload_avatar", "api_delete_avatar", "api_locations", "api_providers", "api_profiles",
                 "api_create_profile", "api_delete_profile", "api_profile_status", "api_connect",
                 "api_disconnect_server", "api_geo", "vpn_connect", "vpn_disconnect", "vpn_active", "vpn_status", "ui_status"]
        ids = [self.bridge.send(n, {}) for n in names]
        for n, i in zip(names, ids):
            r = self.bridge.wait(i)
            self.assertNotEqual(r.err, f"Command {n} not found", n)


class ArgumentReading(BridgeCase):
    def test_rejection_texts(self):
        cases = [
            # (command, args, expected error)
            ("api_login", {}, "invalid args `apiBase` for command `api_login`: command api_login missing required key apiBase"),
            ("api_login", {"apiBase": "http://x", "username": 5, "password": "p"},
             "invalid args `username` for command `api_login`: type must be string, but is number"),
            ("api_login", {"apiBase": None, "username": "u", "password": "p"},
             "invalid args `apiBase` for command `api_login`: type must be string, but is null"),
            ("api_login", {"apiBase": "http://x", "username": "u"},
             "invalid args `password` for command `api_login`: command api_login missing required key password"),
            ("api_set_name", {"displayName": ["a"]},
             "invalid args `displayName` for command `api_set_name`: type must be string, but is array"),
            ("api_connect", {"city": "Berlin", "kind": 7},
             "invalid args `kind` for command `api_connect`: type must be string, but is number"),
            ("api_connect", {"kind": "res"},
             "invalid args `city` for command `api_connect`: command api_connect missing required key city"),
            ("api_create_profile", {"name": "a"},
             "invalid args `session` for command `api_create_profile`: command api_create_profile missing required key session"),
            ("vpn_connect", {"name": {"x": 1}},
             "invalid args `name` for command `vpn_connect`: type must be string, but is object"),
            ("api_upload_avatar", {"data": [1, 256]},
             "invalid args `data` for command `api_upload_avatar`: value 256 is out of range for a byte (0 to 255)"),
            ("api_upload_avatar", {"data": [-1]},
             "invalid args `data` for command `api_upload_avatar`: value -1 is out of range for a byte (0 to 255)"),
            ("api_upload_avatar", {"data": [1.5]},
             "invalid args `data` for command `api_upload_avatar`: value 1.5 is not an integer byte (0 to 255)"),
            ("api_upload_avatar", {"data": ["1"]},
             "invalid args `data` for command `api_upload_avatar`: type must be number, but is string"),
            ("api_upload_avatar", {"data": "iVBORw0KGgo="},
             "invalid args `data` for command `api_upload_avatar`: type must be array, but is string"),
            ("api_upload_avatar", {},
             "invalid args `data` for command `api_upload_avatar`: command api_upload_avatar missing required key data"),
        ]
        ids = [(self.bridge.send(c, a), c, a, e) for c, a, e in cases]
        for i, c, a, expected in ids:
            with self.subTest(cmd=c, args=a):
                self.assertEqual(self.bridge.wait(i).err, expected)

    def test_accepted_shapes_reach_the_command_body(self):
        # Signed out, a body that runs answers "not logged in" (or its own check
        # first), which proves the arguments were accepted.
        cases = [
            ("api_connect", {"city": "Berlin"}, "not logged in"),
            ("api_connect", {"city": "Berlin", "kind": None}, "not logged in"),
            ("api_connect", {"city": "", "kind": "res"}, "not logged in"),
            ("api_upload_avatar", {"data": []}, "image must be 1 byte \u2013 512 KB"),
            ("api_upload_avatar", {"data": [0, 255]}, "not a png or jpeg"),
            ("api_me", {"anything": [1, 2], "apiBase": 5}, "not logged in"),
            ("api_set_name", {"displayName": ""}, "not logged in"),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.bridge.call(cmd, args).err, expected)

    def test_no_args_member_means_an_empty_object(self):
        r = self.bridge.call("vpn_active")  # sent without "args"
        self.assertTrue(r.ok)
        self.assertIsNone(r.value)

    def test_a_full_size_picture_travels_as_a_byte_list(self):
        data = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A] + [7] * (512 * 1024 - 8)
        r = self.bridge.call("api_upload_avatar", {"data": data})
        self.assertEqual(r.err, "not logged in")  # passed the size and signature checks


class MalformedInput(BridgeCase):
    def test_bad_lines_get_an_answer_and_the_driver_goes_on(self):
        self.bridge.send_raw(b"this is not json")
        self.bridge.send_raw(b'{"id": 9, "cmd": 5}')
        self.bridge.send_raw(b'{"id": 10, "cmd": "api_\xff"}')  # invalid UTF-8
        self.assertEqual(self.bridge.wait(None).err, "bad request line: not a JSON object")
        self.assertEqual(self.bridge.wait(9).err, "bad request line: \"cmd\" must be a string")
        r = self.bridge.call("vpn_active")
        self.assertTrue(r.ok)
        self.assertEqual(self.bridge.close(), 0)

    def test_ids_of_any_json_type_come_back_unchanged(self):
        for call_id in ["a", 1.5, [1, "x"], {"k": None}]:
            with self.subTest(id=call_id):
                r = self.bridge.wait(self.bridge.send("vpn_active", {}, call_id=call_id))
                self.assertEqual(r.raw["id"], call_id)
                self.assertEqual(list(r.raw.keys()), ["id", "ok"])


class Concurrency(unittest.TestCase):
    def test_a_blocked_call_delays_no_other_and_end_of_input_waits_for_it(self):
        released = []

        def answer(req):
            if req.path == "/slow/api/login":
                time.sleep(2.5)
                released.append(time.monotonic())
                return 200, b'{"token": "t"}'
            return 200, b'{"token": "t"}'

        server = ScriptedServer(answer)
        bridge = Bridge()
        try:
            slow = bridge.send("api_login", {"apiBase": server.url + "/slow", "username": "u", "password": "p"})
            time.sleep(0.2)
            quick = [bridge.send("api_login", {"apiBase": server.url, "username": f"u{i}", "password": "p"})
                     for i in range(20)]
            for q in quick:
                r = bridge.wait(q, timeout=10)
                self.assertTrue(r.ok, r)
            self.assertEqual(released, [], "quick calls should finish while the slow one still waits")
            self.assertEqual(bridge.close(), 0)  # end of input: waits for the slow call
            self.assertEqual(bridge.order[-1], slow)
            self.assertEqual(len(bridge.stdout_lines), 21)
        finally:
            bridge.cleanup()
            server.stop()

    def test_two_location_lists_at_once_each_get_their_answer(self):
        count = []

        def answer(req):
            if req.path == "/api/login":
                return 200, b'{"token": "tok"}'
            count.append(1)
            n = len(count)
            time.sleep(0.3)
            return 200, json.dumps({"locations": [], "n": n}).encode()

        server = ScriptedServer(answer)
        bridge = Bridge()
        try:
            self.assertTrue(bridge.call("api_login", {"apiBase": server.url, "username": "u", "password": "p"}).ok)
            a, b = bridge.send("api_locations"), bridge.send("api_locations")
            ra, rb = bridge.wait(a), bridge.wait(b)
            self.assertEqual({ra.value["n"], rb.value["n"]}, {1, 2})
        finally:
            bridge.cleanup()
            server.stop()


if __name__ == "__main__":
    unittest.main()
