"""The session file, written and read in the face of what a hostile or
broken file system puts at its name: links, pipes, devices, folders, foreign
or open folders, huge files, and many sign-ins at once. It is always the old
file or the new one, never half, never written through a link, and never
read from anything but a small regular file."""

import json
import os
import shutil
import stat
import tempfile
import time
import unittest

from harness import Bridge, ScriptedServer, WINDOWS, assert_owner_only, bridge_path, on_windows, write_session


def put(path, text):
    with open(path, "w") as f:
        f.write(text)


def padded(text, size):
    """The JSON object `text` with a padding member that makes it `size` bytes."""
    head = text[:-1] + ', "pad": "'
    return head + "x" * (size - len(head) - 2) + '"}'


def sign_in_service():
    def answer(req):
        if req.path == "/api/login":
            return 200, json.dumps({"token": "tok-" + json.loads(req.body)["username"]}).encode()
        return 200, b'{"ok": true}'
    return ScriptedServer(answer)


class SessionFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = sign_in_service()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.bridge = Bridge()
        self.addCleanup(self.bridge.cleanup)
        self.outside = tempfile.mkdtemp(prefix="qv-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)

    def login(self, user="demo"):
        return self.bridge.call("api_login", {"apiBase": self.server.url, "username": user, "password": "p"})

    def saved(self):
        with open(self.bridge.session_file) as f:
            return json.load(f)

    def test_links_at_the_name_are_replaced_never_written_through(self):
        victim = os.path.join(self.outside, "victim")
        for name, make in (("to a file", lambda: put(victim, "precious")),
                           ("dangling", lambda: None)):
            with self.subTest(name):
                if os.path.exists(victim):
                    os.remove(victim)
                make()
                os.makedirs(self.bridge.config_dir, mode=0o700, exist_ok=True)
                if os.path.lexists(self.bridge.session_file):
                    os.remove(self.bridge.session_file)
                os.symlink(victim, self.bridge.session_file)
                self.assertTrue(self.login().ok)
                self.assertFalse(os.path.islink(self.bridge.session_file))
                self.assertEqual(self.saved()["token"], "tok-demo")
                assert_owner_only(self, self.bridge.session_file, 0o600)
                if name == "dangling":
                    self.assertFalse(os.path.exists(victim), "a dangling link must not create its target")
                else:
                    with open(victim) as f:
                        self.assertEqual(f.read(), "precious")
                    self.assertNotEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o600)

    def test_an_open_folder_is_made_private(self):
        config = os.path.join(self.bridge.home, ".config")
        os.makedirs(config, exist_ok=True)
        real = os.path.join(self.outside, "shared")
        os.mkdir(real)
        os.chmod(real, 0o777)
        for name, folder in (("the folder itself", self.bridge.config_dir), ("a link to it", real)):
            with self.subTest(name):
                if name == "the folder itself":
                    os.mkdir(folder)
                    os.chmod(folder, 0o777)
                else:
                    os.remove(self.bridge.session_file)
                    os.rmdir(self.bridge.config_dir)
                    os.symlink(real, self.bridge.config_dir)
                self.assertTrue(self.login().ok)
                assert_owner_only(self, folder, 0o700)
                self.assertEqual(self.saved()["token"], "tok-demo")

    def test_a_folder_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give a folder to another user")
        os.makedirs(self.bridge.config_dir)
        os.chown(self.bridge.config_dir, 65534, 65534)
        self.assertTrue(self.login().ok, "the sign-in itself still happens")
        self.assertFalse(os.path.exists(self.bridge.session_file))
        self.assertIn(f"[qv] save_session: session not saved: {bridge_path(self.bridge.config_dir)} belongs to another user",
                      self.bridge.log_lines())
        self.assertEqual(self.bridge.call("api_restore").err, "no saved session")

    def test_reading_only_a_small_regular_file(self):
        good = json.dumps({"base": self.server.url, "token": "t", "username": "demo"})
        cases = [
            ("a pipe", os.mkfifo),
            ("a device", lambda p: os.symlink("/dev/zero", p)),
            ("a link to a good file", lambda p: (put(os.path.join(self.outside, "good"), good),
                                                 os.symlink(os.path.join(self.outside, "good"), p))),
            ("a folder", lambda p: os.mkdir(p)),
            ("too large", lambda p: put(p, good[:-1] + ', "pad": "' + "x" * 70000 + '"}')),
            ("one byte over 64 KiB", lambda p: put(p, padded(good, 64 * 1024 + 1))),
        ]
        os.makedirs(self.bridge.config_dir, mode=0o700, exist_ok=True)
        for name, make in cases:
            with self.subTest(name):
                if WINDOWS and name == "a link to a good file":
                    # NTFS links are reparse points, which the reader refuses;
                    # wine shows a Linux link as the file it points to.
                    self.skipTest("wine has no reparse point for a Linux link")
                path = self.bridge.session_file
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.remove(path)
                make(path)
                started = time.monotonic()
                self.assertEqual(self.bridge.call("api_restore", timeout=10).err, "no saved session")
                self.assertLess(time.monotonic() - started, 5)
        # And a folder at the name: saving fails with the system's words, the sign-in holds.
        os.remove(self.bridge.session_file)
        os.mkdir(self.bridge.session_file)
        self.assertTrue(self.login().ok)
        self.assertIn("[qv] save_session: session not saved: " + on_windows("Access denied.", "Is a directory"),
                      self.bridge.log_lines())
        self.assertEqual(os.listdir(self.bridge.config_dir), ["session.json"], "no temporary file may stay behind")
        os.rmdir(self.bridge.session_file)
        write_session(self.bridge, good)
        self.assertEqual(self.bridge.call("api_restore").value, "demo")

    def test_files_up_to_the_limit_restore(self):
        good = {"base": self.server.url, "token": "t", "username": "demo"}
        cases = [
            ("a token of 6000 bytes", json.dumps({**good, "token": "t" * 6000})),
            ("a file of exactly 64 KiB", padded(json.dumps(good), 64 * 1024)),
        ]
        for name, text in cases:
            with self.subTest(name):
                write_session(self.bridge, text)
                self.assertEqual(self.bridge.call("api_restore").value, "demo")

    def test_overlapping_sign_ins_never_leave_half_a_file(self):
        names = ["u" * n for n in range(1, 41)]
        ids = [self.bridge.send("api_login", {"apiBase": self.server.url, "username": n, "password": "p"})
               for n in names]
        for i in ids:
            self.assertTrue(self.bridge.wait(i).ok)
        saved = self.saved()
        self.assertIn(saved["username"], names)
        self.assertEqual(saved["token"], "tok-" + saved["username"])
        self.assertEqual(os.listdir(self.bridge.config_dir), ["session.json"])
        self.assertEqual(self.bridge.call("api_restore").value, saved["username"])


if __name__ == "__main__":
    unittest.main()
