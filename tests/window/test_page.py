"""The page inside the real window, seen from inside: a test build of the same
sources (quarvelin-vpn-testhooks) runs the script in QV_TEST_SCRIPT once the
page has loaded and prints its result."""
import json
import os
import subprocess
import time
import unittest
from urllib.parse import urlsplit

from harness import (API_BASE, APP_HOOKS, App, DevService, Profile, RecordingService, XDisplay, find_window,
                     x11)


def origin(url):
    parts = urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}"


EXPECTED_POLICY = ("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                   f"img-src 'self' data: https://flagcdn.com {origin(API_BASE)}; "
                   f"connect-src 'self' {origin(API_BASE)} https://ipwho.is")

SLEEP = "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));\n"

# Collects the policy violations the page reports from here on.
WATCH_VIOLATIONS = """
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push({
  directive: e.violatedDirective, blocked: e.blockedURI, policy: e.originalPolicy }));
"""

# Settles a promise into a plain record, so rejections can be compared exactly.
SETTLE = """
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error, type: typeof error }));
"""


class Page(unittest.TestCase):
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

    def tearDown(self):
        self.profile.close()

    def start(self, script):
        return App(APP_HOOKS, [], self.profile.env(self.display.name, {"QV_TEST_SCRIPT": script}))

    def close(self, app):
        x11(self.display.name, "close", find_window(self.display.name))
        return app.wait(10)

    def test_page_loads_under_its_policy_and_inline_script_is_refused(self):
        app = self.start(WATCH_VIOLATIONS + SLEEP + """
const sheet = [...document.styleSheets].find((s) => s.href === 'qv://app/styles.css');
const scripts = [...document.scripts].map((s) => s.src);
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true;';
document.body.appendChild(inline);
const img = new Image();
img.src = 'http://127.0.0.2:9/elsewhere.png';
document.body.appendChild(img);
await sleep(500);
return {
  href: location.href,
  secure: window.isSecureContext,
  stylesheetRules: sheet ? sheet.cssRules.length : -1,
  scripts,
  apiBase: typeof API_BASE === 'string' ? API_BASE : null,
  invoke: typeof (window.__QV__ && window.__QV__.invoke),
  inlineRan: window.__inlineRan === true,
  violations,
};
""")
        try:
            r = app.result()
        finally:
            app.kill()
        self.assertEqual(r["href"], "qv://app/index.html")
        self.assertTrue(r["secure"])
        self.assertGreater(r["stylesheetRules"], 0, "styles.css did not load")
        self.assertEqual(r["scripts"], ["qv://app/app.js"])
        self.assertEqual(r["apiBase"], API_BASE, "app.js did not run, or names another service")
        self.assertEqual(r["invoke"], "function")
        self.assertFalse(r["inlineRan"], "an inline script ran")
        blocked = {v["blocked"]: v["directive"] for v in r["violations"]}
        self.assertTrue(blocked.get("inline", "").startswith("script-src"), r["violations"])
        self.assertEqual(blocked.get("http://127.0.0.2:9/elsewhere.png"), "img-src", r["violations"])
        for v in r["violations"]:
            self.assertEqual(v["policy"], EXPECTED_POLICY)

    def test_invoke_reaches_the_dispatcher_and_rejects_with_the_bare_text(self):
        app = self.start(SETTLE + f"""
const invoke = window.__QV__.invoke;
const login = await settle(invoke('api_login', {{ apiBase: '{self.service.api}', username: 'demo', password: 'demo' }}));
const me = await settle(invoke('api_me'));
const many = await Promise.all(Array.from({{ length: 20 }}, () => invoke('vpn_active')));
return {{
  login, many,
  me: me.value ? Object.keys(me.value).sort() : me,
  active: await settle(invoke('vpn_active', {{ extra: 1 }})),
  unknown: await settle(invoke('api_ME')),
  missing: await settle(invoke('api_login', {{}})),
  wrongType: await settle(invoke('api_connect', {{ city: 'Berlin', kind: 7 }})),
}};
""")
        try:
            r = app.result()
        finally:
            app.kill()
        self.assertEqual(r["login"], {"value": "demo"})
        self.assertIn("display_name", r["me"])
        self.assertEqual(r["many"], [None] * 20)
        self.assertEqual(r["active"], {"value": None})
        self.assertEqual(r["unknown"], {"error": "Command api_ME not found", "type": "string"})
        self.assertEqual(r["missing"], {
            "error": "invalid args `apiBase` for command `api_login`: command api_login missing required key apiBase",
            "type": "string"})
        self.assertEqual(r["wrongType"]["type"], "string")
        self.assertTrue(r["wrongType"]["error"].startswith("invalid args `kind` for command `api_connect`: "),
                        r["wrongType"])

    def test_a_message_nested_too_deeply_is_refused_and_the_window_lives_on(self):
        app = self.start(SETTLE + """
const invoke = window.__QV__.invoke;
const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
return {
  fine: await settle(invoke('vpn_active', { x: deep(200) })),
  deep: await settle(invoke('vpn_active', { x: deep(1000) })),
  after: await settle(invoke('vpn_active')),
};
""")
        try:
            r = app.result()
            self.assertIsNone(app.proc.poll(), "the program must still run")
        finally:
            app.kill()
        self.assertEqual(r["fine"], {"value": None})
        self.assertEqual(r["deep"]["type"], "string")
        self.assertIn("nests too deeply", r["deep"]["error"])
        self.assertEqual(r["after"], {"value": None})

    def test_a_long_stream_of_replies_leaves_the_window_whole(self):
        # Thousands of answers, large and small, ok and refused, for half a
        # minute: each reply value is built in the context the message came
        # in. Built in a context of its own, this brought the process down
        # within seconds (WebKit's heap: "pas panic: deallocation did fail").
        app = self.start(f"""
const invoke = window.__QV__.invoke;
await invoke('api_login', {{ apiBase: '{self.service.api}', username: 'demo', password: 'demo' }});
const end = Date.now() + 30000;
let rounds = 0, refused = 0, lists = 0;
while (Date.now() < end) {{
  const r = await Promise.allSettled([invoke('api_locations'), invoke('api_me'), invoke('vpn_active'),
                                      invoke('api_nope')]);
  rounds += 1;
  refused += r.filter((x) => x.status === 'rejected').length;
  if (r[0].status === 'fulfilled' && r[0].value.locations.length > 10) lists += 1;
  await new Promise((res) => setTimeout(res, 50));
}}
return {{ rounds, refused, lists }};
""")
        try:
            r = app.result(timeout=90)
            self.assertIsNone(app.proc.poll(), "the program must still run")
        finally:
            app.kill()
        self.assertGreater(r["rounds"], 50)
        self.assertEqual((r["refused"], r["lists"]), (r["rounds"], r["rounds"]))

    def test_only_the_pages_own_invoke_reaches_the_dispatcher(self):
        # A direct post (from the page or from a frame) is refused before any
        # command runs: the sign-in made through invoke survives the attempted
        # sign-outs.
        app = self.start(SETTLE + SLEEP + f"""
const invoke = window.__QV__.invoke;
await invoke('api_login', {{ apiBase: '{self.service.api}', username: 'demo', password: 'demo' }});
const direct = await settle(window.webkit.messageHandlers.qv.postMessage({{ cmd: 'api_logout', args: {{}} }}));
const guessed = await settle(window.webkit.messageHandlers.qv.postMessage({{ key: '', cmd: 'api_logout', args: {{}} }}));
const frame = document.createElement('iframe');
frame.src = 'qv://app/styles.css';
const loaded = new Promise((r) => frame.addEventListener('load', r, {{ once: true }}));
document.body.appendChild(frame);
await loaded;
const fromFrame = await settle(frame.contentWindow.webkit.messageHandlers.qv.postMessage({{ cmd: 'api_logout', args: {{}} }}));
const frameHasInvoke = typeof frame.contentWindow.__QV__;
const stillSignedIn = await settle(invoke('api_me'));
return {{ direct, guessed, fromFrame, frameHasInvoke, stillSignedIn: 'value' in stillSignedIn }};
""")
        try:
            r = app.result()
            stderr = app.stderr()
        finally:
            app.kill()
        for name in ("direct", "guessed", "fromFrame"):
            self.assertIn("error", r[name], name)
        self.assertEqual(r["frameHasInvoke"], "undefined")
        self.assertTrue(r["stillSignedIn"], "a refused message reached a command")
        self.assertEqual(stderr.count("[qv] bridge: refused a message that did not come from the app's page"), 3)
        # The sign-in wrote the session file; no refused logout removed it.
        self.assertTrue(os.path.exists(self.profile.session_file))

    def test_navigation_away_and_new_windows_are_blocked(self):
        away = self.service.api + "/nav-probe"
        app = self.start(SLEEP + f"""
const opened = window.open('{away}?window');
const link = document.createElement('a');
link.href = '{away}?blank'; link.target = '_blank';
document.body.appendChild(link);
link.click();
location.href = '{away}?top';
await sleep(1000);
return {{ opened: opened === null, href: location.href }};
""")
        try:
            r = app.result()
        finally:
            app.kill()
        self.assertEqual(r, {"opened": True, "href": "qv://app/index.html"})
        self.assertFalse([line for line in self.service.requests() if "nav-probe" in line])

    def test_a_right_click_offers_only_cut_copy_and_paste(self):
        app = self.start(SLEEP + """
const end = Date.now() + 15000;
while (document.getElementById('view-login').classList.contains('hidden') && Date.now() < end) await sleep(50);
const field = document.getElementById('in-user');
field.value = 'someone';
field.focus();
field.select();
const at = (node) => { const r = node.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; };
return { field: at(field), text: at(document.querySelector('.login-sub')) };
""")
        try:
            spots = app.result()
            window = find_window(self.display.name)

            def right_click(x, y):
                asked = app.stdout().count("QV_TEST_MARK context-menu-asked")
                subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "3"],
                               env={"DISPLAY": self.display.name}, check=True, timeout=10)
                deadline = time.monotonic() + 10
                while app.stdout().count("QV_TEST_MARK context-menu-asked") == asked and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(app.stdout().count("QV_TEST_MARK context-menu-asked"), asked + 1, "no right click seen")
                time.sleep(0.3)
                return [line[len("QV_TEST_MARK context-menu:"):] for line in app.stdout().splitlines()
                        if line.startswith("QV_TEST_MARK context-menu:")]

            # Plain text: no menu at all (no Back, no Reload).
            self.assertEqual(right_click(*spots["text"]), [])
            # A text field with a selection: the three a field needs.
            shown = right_click(*spots["field"])
            self.assertEqual(len(shown), 1, shown)
            self.assertEqual(sorted(shown[0].split(",")), ["copy", "cut", "paste"])
            self.assertEqual(self.close(app), 0)
        finally:
            app.kill()

    def test_local_storage_survives_a_restart(self):
        value = f"kept-{time.time_ns()}"
        first = self.start(f"localStorage.setItem('qv_window_test', '{value}'); "
                           "return localStorage.getItem('qv_window_test');")
        try:
            self.assertEqual(first.result(), value)
            self.assertEqual(self.close(first), 0)
        finally:
            first.kill()
        self.assertTrue(os.path.isdir(os.path.join(self.profile.data, "me.quarvelin.vpn")))

        second = self.start("return localStorage.getItem('qv_window_test');")
        try:
            self.assertEqual(second.result(), value)
        finally:
            second.kill()

    def test_closing_during_a_running_command_ends_at_once_with_zero(self):
        # /api/me never answers: the command holds its thread, as a tunnel
        # bring-up does for up to half a minute.
        service = RecordingService(answers={"/api/login": {"token": "slow-token"}}, hang={"/api/me"})
        try:
            app = self.start(SLEEP + f"""
await window.__QV__.invoke('api_login', {{ apiBase: '{service.base}', username: 'u', password: 'p' }});
window.__QV__.invoke('api_me');
await sleep(200);
return 'running';
""")
            try:
                self.assertEqual(app.result(), "running")
                service.wait_for("/api/me")
                started = time.monotonic()
                code = self.close(app)
                elapsed = time.monotonic() - started
            finally:
                app.kill()
        finally:
            service.close()
        self.assertEqual(code, 0)
        self.assertLess(elapsed, 5)
        with open(self.profile.session_file) as f:
            self.assertEqual(json.load(f)["token"], "slow-token")
        self.assertEqual(self.profile.sc_calls(), [], "closing ran something of the program's own")


if __name__ == "__main__":
    unittest.main()
