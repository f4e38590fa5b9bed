"""The shipped program's window under Xvfb, looked at and handled the way a
user (through a window manager) would."""
import os
import time
import unittest

from harness import (APP, App, Profile, RecordingService, XDisplay, find_window, wait_for_size, window_size,
                     x11)


class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = XDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.profile = Profile()

    def tearDown(self):
        self.profile.close()

    def close_and_wait(self, app, window):
        started = time.monotonic()
        x11(self.display.name, "close", window)
        code = app.wait(10)
        return code, time.monotonic() - started

    def test_opens_at_960_by_620_and_cannot_be_made_smaller_than_860_by_600(self):
        app = App(APP, [], self.profile.env(self.display.name))
        try:
            window = find_window(self.display.name)
            self.assertEqual(window_size(self.display.name, window), (960, 620))
            # What a window manager reads: a minimum and no maximum.
            self.assertEqual(x11(self.display.name, "hints", window), "min 860 600 max 0 0")

            x11(self.display.name, "resize", window, 400, 300)
            self.assertEqual(wait_for_size(self.display.name, window, lambda s: s == (860, 600)), (860, 600))

            x11(self.display.name, "resize", window, 1400, 900)
            self.assertEqual(wait_for_size(self.display.name, window, lambda s: s == (1400, 900)), (1400, 900))

            code, seconds = self.close_and_wait(app, window)
            self.assertEqual(code, 0, app.stderr())
            self.assertLess(seconds, 5)
        finally:
            app.kill()

    def test_nothing_light_shows_between_the_window_appearing_and_the_page_painting(self):
        # The page is dark; a window that shows a light background until the
        # web view's first paint flashes at every start.
        app = App(APP, [], self.profile.env(self.display.name))
        try:
            watched = x11(self.display.name, "watch-light", "Quarvelin VPN", 15000, 2500, timeout=30)
            frames, lightest = int(watched.split()[1]), float(watched.split()[3])
            self.assertGreater(frames, 5, watched)
            # The sign-in page's own white text is a few per cent at most.
            self.assertLess(lightest, 0.10, watched)
            code, _ = self.close_and_wait(app, find_window(self.display.name))
            self.assertEqual(code, 0, app.stderr())
        finally:
            app.kill()

    def test_arguments_that_only_resemble_the_cleanup_flag_open_the_window(self):
        # The window life never cleans up: a saved session stays through a
        # start and a close, and the service is never told to end it.
        service = RecordingService()
        try:
            for args in (["--Uninstall-cleanup"], ["--uninstall-cleanup=1"], ["--uninstall"],
                         ["--uninstall-cleanup "], ["notes.txt", "-x", "--"]):
                with self.subTest(args=args):
                    self.profile.write_session(service.base, "tok")
                    with open(self.profile.session_file) as f:
                        saved = f.read()
                    app = App(APP, args, self.profile.env(self.display.name))
                    try:
                        window = find_window(self.display.name)
                        code, _ = self.close_and_wait(app, window)
                        self.assertEqual(code, 0, app.stderr())
                        self.assertNotIn("cleanup", app.stderr())
                    finally:
                        app.kill()
                    with open(self.profile.session_file) as f:
                        self.assertEqual(f.read(), saved)
                    self.assertEqual(self.profile.sc_calls(), [])
        finally:
            service.close()
        paths = {r["path"] for r in service.requests}
        self.assertFalse(paths & {"/api/logout", "/api/disconnect"}, paths)

    def test_a_second_start_hands_over_to_the_first_and_ends_with_zero(self):
        # No session bus here: the hand-over must not need one.
        first = App(APP, [], self.profile.env(self.display.name))
        try:
            window = find_window(self.display.name)
            # With and without a display of its own: the second start shows
            # nothing itself.
            for display in (self.display.name, None):
                with self.subTest(display=display):
                    second = App(APP, [], self.profile.env(display))
                    try:
                        self.assertEqual(second.wait(30), 0, second.stderr())
                        self.assertIn("[qv] shell: Quarvelin VPN is already running: its window is shown",
                                      second.stderr().splitlines())
                    finally:
                        second.kill()
            deadline = time.monotonic() + 10
            while first.stderr().count("shell: started again: showing the window") < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(first.stderr().count("[qv] shell: started again: showing the window"), 2,
                             first.stderr())
            self.assertIsNone(first.proc.poll(), "the first one runs on")
            self.assertEqual(find_window(self.display.name), window, "still the first one's window")
            code, _ = self.close_and_wait(first, window)
            self.assertEqual(code, 0, first.stderr())
        finally:
            first.kill()

        # Gone (closed, or killed with its socket left behind): the next
        # start is the one instance again.
        for how in ("closed", "killed"):
            with self.subTest(after=how):
                app = App(APP, [], self.profile.env(self.display.name))
                try:
                    window = find_window(self.display.name)
                    if how == "killed":
                        app.proc.kill()
                        app.proc.wait(10)
                    else:
                        code, _ = self.close_and_wait(app, window)
                        self.assertEqual(code, 0, app.stderr())
                    self.assertNotIn("already running", app.stderr())
                finally:
                    app.kill()

    def test_without_a_display_the_shell_fails_with_101(self):
        app = App(APP, [], self.profile.env(display=None))
        try:
            self.assertEqual(app.wait(30), 101)
            self.assertIn("[qv] shell: error while running the application: cannot open the display",
                          app.stderr().splitlines())
            self.assertEqual(app.stdout(), "")
        finally:
            app.kill()


if __name__ == "__main__":
    unittest.main()
