"""The window tells the truth about the tunnel across restarts: closed with
the tunnel up and started again, the page shows Protected at once, with the
time counted from when the tunnel came up; the tunnel removed behind the
program's back turns it to its blocked state (the kill switch of a full
tunnel holds) within a second, with a message.

Two ways: with a stand-in tunnel helper (anyone can run it), and in the lab
for real (root only; skipped otherwise with a message, CI runs it)."""
import json
import os
import sys
import time
import unittest

from harness import APP_HOOKS, DEVSERVICE, App, DevService, Profile, XDisplay, find_window, x11

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

COMMON = r"""
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (id) => document.getElementById(id);
const until = async (what, test, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (banner: ' + $('banner-title').textContent + ')');
    await sleep(50);
  }
};
const mark = (name) => window.webkit.messageHandlers.qvtest.postMessage('mark:' + name);
const banner = () => $('banner-title').textContent;
const selectedRow = () => { const b = document.querySelector('#loc-list .loc.sel .meta b'); return b ? b.textContent : null; };
"""

# First run: signed in already (a saved session), connect to the first
# location and leave the window with the tunnel up.
CONNECT_AND_LEAVE = r"""
await until('the main view', () => !$('view-app').classList.contains('hidden'), 20000);
const row = await until('the location list', () => document.querySelector('#loc-list .loc'), 15000);
row.click();
$('btn-toggle').click();
await until('Protected', () => banner() === 'Protected' && !S.working, 60000);
return { location: selectedRow(), banner: banner() };
"""

# Second run: Protected without a click, then the tunnel goes away.
SEE_PROTECTED_THEN_DROP = r"""
const started = Date.now();
await until('the main view', () => !$('view-app').classList.contains('hidden'), 20000);
await until('Protected', () => banner() === 'Protected', 15000);
const seen = { banner: banner(), location: selectedRow(), button: $('btn-toggle').textContent,
  afterMs: Date.now() - started };
await sleep(1200);  // one timer tick: the elapsed time is on show
seen.elapsed = $('banner-sub').textContent;
mark('protected');
const dropStart = Date.now();
await until('blocked after the drop', () => banner() === 'Internet blocked', 15000);
return { seen, dropMs: Date.now() - dropStart, after: { banner: banner(), button: $('btn-toggle').textContent,
  error: $('conn-err').classList.contains('hidden') ? '' : $('conn-err').textContent } };
"""


def elapsed_seconds(text):
    """'• 1:05 …' → 65; the banner's elapsed time as seconds."""
    for word in text.replace("\u2022", " ").split():
        if ":" in word:
            m, s = word.split(":", 1)
            if m.isdigit() and s[:2].isdigit():
                return int(m) * 60 + int(s[:2])
    raise AssertionError("no elapsed time in " + repr(text))


class TunnelStateCase:
    """Shared steps; subclasses say how the program runs and how the tunnel
    is removed behind its back."""

    def run_app(self, script):
        raise NotImplementedError

    def remove_tunnel_behind_its_back(self):
        raise NotImplementedError

    def tunnel_is_up(self):
        raise NotImplementedError

    def test_restart_with_the_tunnel_up_shows_protected_and_a_drop_shows_unprotected(self):
        first = self.run_app(CONNECT_AND_LEAVE)
        r = first.result(timeout=90)
        self.assertEqual(r.get("banner"), "Protected", r)
        self.assertTrue(r.get("location"), "a location row is selected while connected")
        x11(self.display.name, "close", find_window(self.display.name))
        self.assertEqual(first.wait(15), 0)
        self.assertTrue(self.tunnel_is_up(), "closing the window leaves the tunnel up")

        self.slept_between = 2
        time.sleep(self.slept_between)  # the restarted page must count from the bring-up, not from now

        second = self.run_app(SEE_PROTECTED_THEN_DROP)
        second.wait_for_output("QV_TEST_MARK protected", timeout=60)
        self.remove_tunnel_behind_its_back()
        r = second.result(timeout=60)
        self.assertNotIn("error", r, r)
        seen = r["seen"]
        self.assertEqual((seen["banner"], seen["button"]), ("Protected", "Disconnect"))
        self.assertEqual(seen["location"], first_location(first))
        self.assertGreaterEqual(elapsed_seconds(seen["elapsed"]), self.slept_between + 1,
                                "the time counts from when the tunnel came up: " + seen["elapsed"])
        self.assertLess(r["dropMs"], 10000, "a drop shows within a few seconds")
        self.assertEqual(r["after"]["banner"], "Internet blocked")
        self.assertEqual(r["after"]["button"], "Connect again")
        self.assertIn("went down outside the program. Your internet is blocked", r["after"]["error"])
        self.assertIn("went down outside the program", second.stderr())
        x11(self.display.name, "close", find_window(self.display.name))
        second.wait(15)


def first_location(app):
    for line in app.stdout().splitlines():
        if line.startswith("QV_TEST_RESULT "):
            return json.loads(line[len("QV_TEST_RESULT "):])["location"]
    raise AssertionError("the first run gave no result")


class WithStandInHelper(TunnelStateCase, unittest.TestCase):
    """The wg-quick driver with a stand-in helper and pkexec: the interface
    is a file the test can delete."""

    @classmethod
    def setUpClass(cls):
        cls.display = XDisplay()
        cls.service = DevService()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        cls.display.close()

    def setUp(self):
        self.profile = Profile()
        self.addCleanup(self.profile.close)
        self.tunnel_env = self.profile.use_stand_in_tunnel()
        self.profile.write_session(self.service.api, self.service.login())

    def run_app(self, script):
        env = self.profile.env(self.display.name, {"QV_TEST_SCRIPT": COMMON + script, **self.tunnel_env})
        app = App(APP_HOOKS, [], env)
        self.addCleanup(app.kill)
        return app

    def tunnel_is_up(self):
        return os.path.exists(self.profile.tunnel_interface)

    def remove_tunnel_behind_its_back(self):
        os.remove(self.profile.tunnel_interface)


class InTheLab(TunnelStateCase, unittest.TestCase):
    """The real helper and WireGuard in the lab's namespaces."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(ROOT, "tools", "lab"))
        sys.path.insert(0, HERE)
        from test_lab_window import why_not_here
        why = why_not_here()
        if why:
            if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
                raise AssertionError("this run requires the lab tests: " + why)
            raise unittest.SkipTest(why)
        cls.display = XDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        from netns_lab import Lab
        self.lab = Lab()
        self.addCleanup(self.lab.close)
        self.lab.serve_geolocation()
        self.lab.start_devservice(DEVSERVICE)
        self.profile = Profile()
        self.addCleanup(self.profile.close)
        # Signed in through the page once, so the session file holds the lab's service.
        self.first_sign_in_done = False

    def run_app(self, script):
        if not self.first_sign_in_done:
            script = SIGN_IN_FIRST + script
            self.first_sign_in_done = True
        env = self.profile.env(self.display.name, {"QV_TEST_SCRIPT": COMMON + script})
        env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
        app = App("/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip",
                  ["netns", "exec", self.lab.client, APP_HOOKS], env)
        self.addCleanup(app.kill)
        return app

    def tunnel_is_up(self):
        return self.lab.client_has_tunnel()

    def remove_tunnel_behind_its_back(self):
        self.lab.exec_in(self.lab.client, "ip", "link", "del", "quarvelin-vpn")


# The lab's first run signs in through the form (the compiled-in service
# address is the lab's), then goes on as the first run does.
SIGN_IN_FIRST = r"""
await until('the sign-in view', () => !$('view-login').classList.contains('hidden'), 15000);
$('in-user').value = 'demo';
$('in-pass').value = 'demo';
$('btn-login').click();
"""


if __name__ == "__main__":
    unittest.main()
