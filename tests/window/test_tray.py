"""The program on the desktop outside its window: the tray icon and its menu,
the notices, and what closing and quitting do with the tunnel up.

Each test runs a private D-Bus session bus (its own dbus-daemon, nothing
activatable on it), with stand-ins for the desktop's services on it
(fake_desktop_bus.py: a StatusNotifierWatcher, that is a tray host, and a
notification server), and the test build of the program on that bus under
Xvfb. The test drives what the page reports through the page's own invoke
(`ui_status`), and stands in for the page's qvDesktopAction with a recorder
that moves the reported state the way the page does, so it sees exactly which
actions the shell asked of the page."""
import json
import os
import select
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from harness import APP_HOOKS, App, DevService, Profile, XDisplay, find_window, x11

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_DESKTOP = os.path.join(HERE, "fake_desktop_bus.py")
PRODUCT = "Quarvelin VPN"
LATE_BUS_PRELOAD = os.environ.get("QV_LATE_BUS_PRELOAD",
                                  os.path.join(os.path.dirname(APP_HOOKS), "tests", "window", "late-indicator-bus.so"))


def python_with_gi():
    """A Python that has PyGObject: the test runner's own, else Debian's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio"],
                capture_output=True).returncode == 0:
            return candidate
    return None


GI_PYTHON = python_with_gi()


def wait_until(what, probe, timeout=10):
    deadline = time.monotonic() + timeout
    value = probe()
    while not value and time.monotonic() < deadline:
        time.sleep(0.05)
        value = probe()
    if not value:
        raise AssertionError(f"timed out waiting for {what}")
    return value


class SessionBus:
    """A dbus-daemon of our own, listening in `folder`; nothing can be
    activated on it, so only what a test starts is there."""

    def __init__(self, folder):
        self.config = os.path.join(folder, "bus.conf")
        with open(self.config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file=" + self.config, "--print-address", "--nofork"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc.stdout.close()


class FakeDesktop:
    """fake_desktop_bus.py in its own process, asked over a pipe."""

    def __init__(self, bus, watcher=True, notifications=True):
        flags = (["--watcher"] if watcher else []) + (["--notifications"] if notifications else [])
        env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": bus.address, "PYTHONDONTWRITEBYTECODE": "1"}
        self.proc = subprocess.Popen([GI_PYTHON, FAKE_DESKTOP, *flags], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = self.read(15)
            if first != {"ready": True}:
                raise RuntimeError(f"the fake desktop did not start: {first}")
        except BaseException:
            self.close()
            raise

    def read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("the fake desktop did not answer")
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the fake desktop ended: " + self.proc.stderr.read())
        return json.loads(line)

    def ask(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        answer = self.read(15)
        if "error" in answer:
            raise AssertionError(f"fake desktop {op}: {answer['error']}")
        return answer

    def items(self):
        return self.ask("items")["items"]

    def props(self):
        return self.ask("props")["props"]

    def menu(self):
        return {e["label"]: e for e in self.ask("menu")["menu"] if e["type"] != "separator"}

    def click(self, label):
        return self.ask("click", label=label)

    def notices(self):
        return self.ask("notices")["notices"]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write('{"op": "quit"}\n')
                self.proc.stdin.flush()
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(10)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass


# Stands in for the page's qvDesktopAction: records the action (in the page
# and as a mark on standard output, which outlives the process) and moves the
# reported state as the page does. `stuck` leaves a disconnect hanging.
STAND_IN = r"""
const invoke = window.__QV__.invoke;
window.__qvCalls = [];
window.__qvStuck = false;
window.__qvReport = async (status) => {
  window.__qvStatus = status;
  await invoke('ui_status', status);
};
const standIn = async (action) => {
  window.__qvCalls.push(action);
  window.webkit.messageHandlers.qvtest.postMessage('mark:action:' + action);
  const s = window.__qvStatus;
  if (action === 'connect') {
    await window.__qvReport({ ...s, state: 'connecting' });
    await window.__qvReport({ ...s, state: 'protected', location: s.target });
  } else if (action === 'disconnect' && !window.__qvStuck) {
    await window.__qvReport({ ...s, state: 'disconnecting' });
    await window.__qvReport({ ...s, state: 'unprotected', location: '' });
  }
  return null;
};
window.qvDesktopAction = standIn;
return qvDesktopAction === standIn;
"""


class TrayApp(App):
    """The test build on the private bus, taking scripts on standard input."""

    def __init__(self, profile, display, bus, dialog_answers=None, stand_in=True, env=None):
        extra = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "QV_TEST_EVAL_STDIN": "1", **(env or {})}
        if dialog_answers:
            extra["QV_TEST_DIALOG_ANSWERS"] = ",".join(dialog_answers)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.env = profile.env(display, extra)
        self.calls = 0
        try:
            self.proc = subprocess.Popen([APP_HOOKS], env=self.env, stdin=subprocess.PIPE, stdout=self.out,
                                         stderr=self.err)
        except OSError:
            self.out.close()
            self.err.close()
            raise
        try:
            self.wait_for_output("QV_TEST_PAGE_READY", timeout=30)
            if stand_in and self.eval(STAND_IN) is not True:
                raise AssertionError("the stand-in for qvDesktopAction could not be put in place")
        except BaseException:
            self.kill()
            raise

    def eval(self, script, timeout=20):
        self.calls += 1
        tag = f"QV_TEST_EVAL {self.calls} "
        self.proc.stdin.write((json.dumps({"id": self.calls, "script": script}) + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.stdout().splitlines():
                if line.startswith(tag):
                    return json.loads(line[len(tag):])
                if line.startswith(f"QV_TEST_EVAL_ERROR {self.calls} "):
                    raise AssertionError("page script failed: " + line)
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"no answer to script {self.calls}; stderr={self.stderr()[-2000:]!r}")

    def report(self, **status):
        """What the page shows now, as the page reports it."""
        self.eval(f"await window.__qvReport({json.dumps(status)}); return true;")

    def page_calls(self):
        return self.eval("return window.__qvCalls;")

    def marked_actions(self):
        return [line.split(":", 1)[1] for line in self.stdout().splitlines()
                if line.startswith("QV_TEST_MARK action:")]

    def dialogs(self):
        return [json.loads(line[len("QV_TEST_DIALOG "):]) for line in self.stdout().splitlines()
                if line.startswith("QV_TEST_DIALOG ")]

    def log_lines(self, text):
        return [line for line in self.stderr().splitlines() if text in line]

    def kill(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        # WebKit's own processes end a moment after ours; they still write
        # into the profile until then, which the test is about to remove.
        helpers = children_of(self.proc.pid) if self.proc.poll() is None else []
        super().kill()
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in helpers) and time.monotonic() < deadline:
            time.sleep(0.05)


def alive(pid):
    """Running still: not gone, and not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The name may hold spaces and brackets: the parent comes after the last ')'.
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.append(int(entry))
    return found


def mapped(display, window):
    r = subprocess.run(["xwininfo", "-id", window], env={"DISPLAY": display}, capture_output=True, text=True,
                       timeout=10)
    return "Map State: IsViewable" in r.stdout


SIGNED_IN = {"state": "unprotected", "signedIn": True, "target": "Berlin"}
PROTECTED = {"state": "protected", "signedIn": True, "target": "Berlin", "location": "Berlin"}


@unittest.skipIf(GI_PYTHON is None, "needs a Python with PyGObject (Debian's python3-gi) for the fake desktop")
class DesktopCase(unittest.TestCase):
    """One private bus, fake desktop and program per test."""
    watcher = True
    notifications = True

    @classmethod
    def setUpClass(cls):
        cls.display = XDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.profile = Profile()
        self.addCleanup(self.profile.close)
        self.bus = SessionBus(self.profile.runtime)
        self.addCleanup(self.bus.close)
        self.desktop = FakeDesktop(self.bus, watcher=self.watcher, notifications=self.notifications)
        self.addCleanup(self.desktop.close)

    def start(self, dialog_answers=None, **options):
        app = TrayApp(self.profile, self.display.name, self.bus, dialog_answers, **options)
        self.addCleanup(app.kill)
        self.window = find_window(self.display.name)
        return app

    def start_with_tray(self, dialog_answers=None, **options):
        app = self.start(dialog_answers, **options)
        try:
            wait_until("the tray icon shown", lambda: app.log_lines("shell: tray icon shown"), 15)
        except AssertionError as e:
            raise AssertionError(f"{e}; items={self.desktop.items()} stderr={app.stderr()[-3000:]!r}")
        self.assertTrue(self.desktop.items())
        return app

    def close_window(self):
        x11(self.display.name, "close", self.window)

    def assert_hidden_and_running(self, app):
        wait_until("the window to hide", lambda: not mapped(self.display.name, self.window), 5)
        time.sleep(0.3)
        self.assertIsNone(app.proc.poll(), "the program must keep running in the tray")
        self.assertFalse(mapped(self.display.name, self.window))

    def seen_when(self, what, read, predicate):
        """What `read` gives once `predicate` holds for it (the program
        updates the bus a moment after the page reported)."""
        last = {}

        def probe():
            last["value"] = read()
            return predicate(last["value"])

        try:
            wait_until(what, probe, 5)
        except AssertionError:
            raise AssertionError(f"{what}: saw {last.get('value')}")
        return last["value"]

    def menu_when(self, what, predicate):
        return self.seen_when(what, self.desktop.menu, predicate)


class WithTrayHost(DesktopCase):

    def test_icon_title_and_menu_follow_what_the_page_shows(self):
        app = self.start_with_tray()
        props = self.desktop.props()
        self.assertEqual((props["Id"], props["Status"]), ("me.quarvelin.vpn", "Active"))
        folder = props["IconThemePath"]
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, "the icon folder is the user's alone")
        self.assertTrue(folder.startswith(self.profile.runtime), folder)

        # status reported, icon, title, Connect's label, Connect enabled, Disconnect enabled
        cases = [
            ({"state": "unprotected", "signedIn": False, "target": "Berlin"},
             "quarvelin-vpn-unprotected", "Quarvelin VPN: Unprotected", "Connect to Berlin", False, False),
            ({"state": "unprotected", "signedIn": True},
             "quarvelin-vpn-unprotected", "Quarvelin VPN: Unprotected", "Connect", True, False),
            ({"state": "unprotected", "signedIn": True, "target": "Zürich #2 (res)"},
             "quarvelin-vpn-unprotected", "Quarvelin VPN: Unprotected", "Connect to Zürich #2 (res)", True, False),
            ({"state": "connecting", "signedIn": True, "target": "Paris"},
             "quarvelin-vpn-connecting", "Quarvelin VPN: Connecting", "Connect to Paris", False, False),
            ({"state": "protected", "signedIn": True, "target": "Paris", "location": "Paris"},
             "quarvelin-vpn-protected", "Quarvelin VPN: Protected via Paris", "Connect to Paris", False, True),
            ({"state": "disconnecting", "signedIn": True, "target": "Paris", "location": "Paris"},
             "quarvelin-vpn-connecting", "Quarvelin VPN: Disconnecting", "Connect to Paris", False, False),
            ({"state": "protected", "signedIn": True, "target": "Paris"},
             "quarvelin-vpn-protected", "Quarvelin VPN: Protected", "Connect to Paris", False, True),
        ]
        images = {}
        for status, icon, title, connect, connect_on, disconnect_on in cases:
            with self.subTest(status=status):
                app.report(**status)
                menu = self.menu_when(f"the menu for {status}", lambda m: connect in m and
                                      m[connect]["enabled"] == connect_on and
                                      m["Disconnect"]["enabled"] == disconnect_on)
                self.assertEqual(list(menu), [connect, "Disconnect", "Show window", "Quit"])
                self.assertTrue(menu["Show window"]["enabled"] and menu["Quit"]["enabled"])
                props = self.seen_when(f"the icon for {status}", self.desktop.props,
                                       lambda p: (p["IconName"], p["Title"]) == (icon, title))
                self.assertEqual(props["IconThemePath"], folder)
                path = os.path.join(folder, icon + ".png")
                with open(path, "rb") as f:
                    images[icon] = f.read()
                self.assertTrue(images[icon].startswith(b"\x89PNG"), path)
        # Three looks that differ.
        self.assertEqual(len(set(images.values())), 3)
        self.assertEqual(len(app.log_lines("[qv] shell: tray icon shown")), 1)

    def test_connect_and_disconnect_in_the_menu_reach_the_page(self):
        app = self.start_with_tray()
        app.report(**SIGNED_IN)
        self.menu_when("Connect to Berlin enabled", lambda m: m.get("Connect to Berlin", {}).get("enabled"))
        self.desktop.click("Connect to Berlin")
        self.menu_when("Disconnect enabled", lambda m: m["Disconnect"]["enabled"])
        self.assertEqual(app.page_calls(), ["connect"])

        # A host that sends a click to a disabled entry changes nothing.
        self.desktop.click("Connect to Berlin")
        time.sleep(0.5)
        self.assertEqual(app.page_calls(), ["connect"])

        self.desktop.click("Disconnect")
        self.menu_when("Connect enabled again", lambda m: m["Connect to Berlin"]["enabled"])
        self.assertEqual(app.page_calls(), ["connect", "disconnect"])
        self.desktop.click("Disconnect")
        time.sleep(0.5)
        self.assertEqual(app.page_calls(), ["connect", "disconnect"])
        self.assertEqual(app.log_lines("shell: the page did not"), [])

    def test_a_page_action_that_fails_is_logged_not_fatal(self):
        app = self.start_with_tray()
        app.report(**SIGNED_IN)
        self.menu_when("Connect enabled", lambda m: m.get("Connect to Berlin", {}).get("enabled"))
        # the page's action, and what the log line then says
        cases = [("async () => { throw 'not signed in'; }", "not signed in"),
                 ("undefined", "qvDesktopAction is not a function")]
        for n, (action, why) in enumerate(cases, 1):
            with self.subTest(action=action):
                app.eval(f"window.qvDesktopAction = {action}; return true;")
                self.desktop.click("Connect to Berlin")
                lines = wait_until("the log line", lambda: len(app.log_lines("shell: the page did not connect: ")) == n
                                   and app.log_lines("shell: the page did not connect: "))
                self.assertIn(why, lines[-1])
                self.assertIsNone(app.proc.poll())

    def test_closing_with_the_tunnel_up_hides_to_the_tray_until_show_window(self):
        app = self.start_with_tray()
        for state in ("protected", "connecting"):
            with self.subTest(state=state):
                app.report(**{**PROTECTED, "state": state})
                self.close_window()
                self.assert_hidden_and_running(app)
                self.desktop.click("Show window")
                wait_until("the window back", lambda: mapped(self.display.name, self.window), 5)
        running = [n for n in self.desktop.notices() if n["summary"] == "Quarvelin VPN is still running"]
        self.assertEqual(len(running), 1, "told once per run")
        self.assertEqual(running[0]["body"], "The tunnel stays up. Use the tray icon to disconnect or quit.")
        self.assertEqual(app.page_calls(), [], "hiding does not touch the tunnel")

        # Unprotected, closing quits as it always has.
        app.report(**SIGNED_IN)
        self.close_window()
        self.assertEqual(app.wait(10), 0, app.stderr())

    def test_starting_again_brings_the_hidden_window_back(self):
        app = self.start_with_tray()
        app.report(**PROTECTED)
        self.close_window()
        self.assert_hidden_and_running(app)
        second = App(APP_HOOKS, [], app.env)
        self.addCleanup(second.kill)
        self.assertEqual(second.wait(30), 0, second.stderr())
        wait_until("the window back", lambda: mapped(self.display.name, self.window), 5)
        self.assertIsNone(app.proc.poll())
        self.assertEqual(len(self.desktop.items()), 1, "one tray icon, the first one's")

    def test_quit_while_unprotected_ends_at_once(self):
        for status in (SIGNED_IN, {**PROTECTED, "state": "disconnecting"}):
            with self.subTest(state=status["state"]):
                app = self.start_with_tray(dialog_answers=["Cancel"])
                app.report(**status)
                started = time.monotonic()
                self.desktop.click("Quit")
                self.assertEqual(app.wait(10), 0, app.stderr())
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(app.dialogs(), [], "nothing to ask")
                self.assertEqual(app.marked_actions(), [])

    def test_quit_with_the_tunnel_up_asks_first_in_a_dark_dialog(self):
        app = self.start_with_tray(dialog_answers=["Cancel", "Quit and stay connected"])
        app.report(**PROTECTED)
        self.desktop.click("Quit")
        dialog = wait_until("the question", app.dialogs)[0]
        self.assertEqual(dialog["title"], PRODUCT)
        self.assertEqual([b["label"] for b in dialog["buttons"]],
                         ["Disconnect and quit", "Quit and stay connected", "Cancel"])
        texts = [label["text"] for label in dialog["labels"]]
        self.assertIn("Disconnect before quitting?", texts)
        # Dark like the page, light text on it.
        self.assertEqual(dialog["background"], "#16141C")
        for label in dialog["labels"]:
            self.assertEqual(label["colour"], "#EDE9F4", label)
        for button in dialog["buttons"]:
            self.assertNotIn(button["background"], ("#FFFFFF", ""), button)

        # Cancel: nothing happens, the program runs on.
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll())
        self.assertTrue(app.log_lines("shell: quitting cancelled"))

        # Quit and stay connected: ends without asking the page anything.
        self.desktop.click("Quit")
        self.assertEqual(app.wait(10), 0, app.stderr())
        self.assertEqual(len(app.dialogs()), 2)
        self.assertEqual(app.marked_actions(), [])

    def test_disconnect_and_quit_waits_for_unprotected_or_20_seconds(self):
        # stuck page, the log line it ends with, at least and at most this long
        cases = [(False, "shell: quitting: disconnected", 0, 8),
                 (True, "shell: quitting: the tunnel was not seen going down within 20 s", 19, 30)]
        for stuck, line, least, most in cases:
            with self.subTest(stuck=stuck):
                app = self.start_with_tray(dialog_answers=["Disconnect and quit"])
                app.eval(f"window.__qvStuck = {json.dumps(stuck)}; return true;")
                app.report(**PROTECTED)
                started = time.monotonic()
                self.desktop.click("Quit")
                self.assertEqual(app.wait(most + 5), 0, app.stderr())
                took = time.monotonic() - started
                self.assertGreaterEqual(took, least)
                self.assertLess(took, most)
                self.assertEqual(app.marked_actions(), ["disconnect"])
                self.assertEqual(len(app.log_lines(line)), 1, app.stderr())

    def test_notices_tell_each_change_once(self):
        app = self.start_with_tray()
        base = {"signedIn": True, "target": "Berlin"}
        connected_berlin = ("Connected", "Protected via Berlin")
        disconnected = ("Disconnected", "Your traffic is no longer protected by Quarvelin VPN.")
        down = ("Tunnel down", "The tunnel went down outside Quarvelin VPN. You are not protected.")
        # what the page reports in turn, and the notice each report adds
        steps = [
            ({"state": "unprotected"}, None),
            ({"state": "connecting"}, None),
            ({"state": "protected", "location": "Berlin"}, connected_berlin),
            ({"state": "protected", "location": "Berlin"}, None),
            ({"state": "disconnecting", "location": "Berlin"}, None),
            ({"state": "unprotected"}, disconnected),
            ({"state": "unprotected"}, None),
            ({"state": "connecting"}, None),
            ({"state": "unprotected"}, None),  # a connect that failed: the page says why
            ({"state": "connecting", "target": "Paris"}, None),
            ({"state": "protected", "location": "Paris"}, ("Connected", "Protected via Paris")),
            ({"state": "protected", "location": "Oslo"}, ("Connected", "Protected via Oslo")),
            ({"state": "unprotected", "dropped": True}, down),
            ({"state": "unprotected", "dropped": True}, None),
            ({"state": "unprotected"}, None),
            ({"state": "connecting"}, None),
            ({"state": "protected", "location": "Berlin"}, connected_berlin),
            ({"state": "connecting", "dropped": True}, down),
        ]
        expected = []
        for status, notice in steps:
            app.report(**{**base, **status})
            if notice:
                expected.append(notice)
        # A last change that says nothing, answered after all the others.
        wait_until("every notice", lambda: len(self.desktop.notices()) >= len(expected), 10)
        time.sleep(0.5)
        notices = self.desktop.notices()
        self.assertEqual([(n["summary"], n["body"]) for n in notices], expected)
        for n in notices:
            self.assertEqual(n["app_name"], PRODUCT)
            self.assertEqual(n["hints"].get("desktop-entry"), "me.quarvelin.vpn")
            self.assertTrue(n["app_icon"].startswith("file://"), n["app_icon"])
            with open(n["app_icon"][len("file://"):], "rb") as f:
                self.assertTrue(f.read().startswith(b"\x89PNG"))
        urgency = [n["hints"].get("urgency") for n in notices]
        self.assertEqual(urgency, [2 if n[0] == "Tunnel down" else 1 for n in expected])
        self.assertEqual(app.log_lines("desktop notices are not shown"), [])

    def test_a_tray_host_that_goes_away_brings_the_hidden_window_back(self):
        app = self.start_with_tray()
        app.report(**PROTECTED)
        self.close_window()
        self.assert_hidden_and_running(app)
        self.desktop.ask("drop-watcher")
        wait_until("the window back", lambda: mapped(self.display.name, self.window), 5)
        wait_until("the log line", lambda: app.log_lines("shell: tray icon gone"))
        # No tray now: closing quits even with the tunnel up.
        self.close_window()
        self.assertEqual(app.wait(10), 0, app.stderr())

    def test_an_icon_the_host_never_took_up_is_made_again(self):
        # The indicator library gets its bus a second late, after the host's
        # name: its first item never reaches the host.
        app = self.start_with_tray(env={"LD_PRELOAD": LATE_BUS_PRELOAD})
        self.assertEqual(len(app.log_lines("shell: the tray host has not taken up our icon; making it again")), 1)
        self.assertEqual(len(self.desktop.items()), 1)
        # The item made again is whole: its menu answers and follows the page.
        app.report(**SIGNED_IN)
        self.menu_when("Connect to Berlin enabled", lambda m: m.get("Connect to Berlin", {}).get("enabled"))
        self.desktop.click("Connect to Berlin")
        self.menu_when("Disconnect enabled", lambda m: m["Disconnect"]["enabled"])
        self.assertEqual(app.page_calls(), ["connect"])
        time.sleep(0.5)
        self.assertEqual(len(app.log_lines("tray icon shown")), 1)

    def test_a_host_that_answers_late_gets_the_icon_made_again_without_harm(self):
        # The answer to the first item comes after the program has given up
        # on it and made a new one: the old one's answer must do no harm.
        self.desktop.ask("hold-next-registration", seconds=7)
        app = self.start_with_tray()
        self.assertEqual(len(app.log_lines("shell: the tray host has not taken up our icon; making it again")), 1)
        time.sleep(3)  # past the held answer
        self.assertIsNone(app.proc.poll(), app.stderr())
        self.assertNotIn("CRITICAL", app.stderr())
        self.assertNotIn("WARNING", app.stderr())
        self.assertEqual(len(self.desktop.items()), 1)
        self.assertEqual(len(app.log_lines("tray icon shown")), 1)
        self.assertEqual(app.log_lines("tray icon gone"), [])
        app.report(**SIGNED_IN)
        self.menu_when("Connect to Berlin enabled", lambda m: m.get("Connect to Berlin", {}).get("enabled"))


class WithoutTrayHost(DesktopCase):
    watcher = False

    def test_closing_with_the_tunnel_up_quits_as_before(self):
        app = self.start()
        app.report(**PROTECTED)
        wait_until("the connected notice", self.desktop.notices)
        self.close_window()
        self.assertEqual(app.wait(10), 0, app.stderr())
        self.assertEqual([n["summary"] for n in self.desktop.notices()], ["Connected"])
        self.assertEqual(app.log_lines("tray icon shown"), [])

    def test_a_tray_host_that_starts_later_is_found(self):
        app = self.start()
        time.sleep(1)
        self.assertEqual(app.log_lines("tray icon"), [])
        # A tray host that starts after the program is found.
        late = FakeDesktop(self.bus, watcher=True, notifications=False)
        self.addCleanup(late.close)
        wait_until("the tray icon to register", late.items)
        wait_until("the tray icon shown", lambda: app.log_lines("shell: tray icon shown"))
        app.report(**PROTECTED)
        self.close_window()
        self.assert_hidden_and_running(app)


class WithoutNotificationServer(DesktopCase):
    notifications = False

    def test_notices_fail_quietly_and_the_tray_works(self):
        app = self.start_with_tray()
        for status in (PROTECTED, SIGNED_IN, PROTECTED):
            app.report(**status)
        self.close_window()
        self.assert_hidden_and_running(app)
        wait_until("the log line", lambda: app.log_lines("shell: desktop notices are not shown"))
        time.sleep(0.5)
        self.assertEqual(len(app.log_lines("desktop notices are not shown")), 1)
        self.desktop.click("Show window")
        wait_until("the window back", lambda: mapped(self.display.name, self.window), 5)




class WithThePage(DesktopCase):
    """The page's own qvDesktopAction and status reports, signed in to the
    local service, with a stand-in tunnel helper whose tunnel is a file."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service = DevService()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.tunnel_env = self.profile.use_stand_in_tunnel()
        self.profile.write_session(self.service.api, self.service.login())

    def banner(self, app):
        return app.eval("return document.getElementById('banner-title').textContent;")

    def test_the_tray_connects_and_disconnects_through_the_page(self):
        app = self.start_with_tray(dialog_answers=["Cancel"], stand_in=False, env=self.tunnel_env)
        # Pick a location in the page, as a user does; the tray offers it.
        label = app.eval(r"""
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const end = Date.now() + 20000;
let row = null;
while (!(row = document.querySelector('#loc-list .loc')) && Date.now() < end) await sleep(50);
if (!row) throw new Error('no location list');
row.click();
await sleep(100);
return document.getElementById('cc-title').textContent;
""", timeout=30)
        menu = self.menu_when("Connect offered", lambda m: any(k.startswith("Connect to ") and v["enabled"]
                                                               for k, v in m.items()))
        connect = next(k for k in menu if k.startswith("Connect to "))
        self.assertIn(label, connect)
        self.desktop.click(connect)
        self.menu_when("Disconnect enabled", lambda m: m["Disconnect"]["enabled"])
        self.assertEqual(self.banner(app), "Protected")
        self.assertTrue(os.path.exists(self.profile.tunnel_interface))
        wait_until("the connected notice", lambda: [n for n in self.desktop.notices() if n["summary"] == "Connected"])

        # Closed with the tunnel up: in the tray, the tunnel untouched.
        self.close_window()
        self.assert_hidden_and_running(app)
        self.assertTrue(os.path.exists(self.profile.tunnel_interface))
        self.desktop.click("Show window")
        wait_until("the window back", lambda: mapped(self.display.name, self.window), 5)

        self.desktop.click("Disconnect")
        self.menu_when("Connect offered again", lambda m: m[connect]["enabled"])
        self.assertEqual(self.banner(app), "Unprotected")
        self.assertFalse(os.path.exists(self.profile.tunnel_interface))

        # Again, and this time the tunnel goes down behind the program's back
        # while the window is hidden: the page still notices, and says so.
        self.desktop.click(connect)
        self.menu_when("Disconnect enabled", lambda m: m["Disconnect"]["enabled"])
        self.close_window()
        self.assert_hidden_and_running(app)
        os.remove(self.profile.tunnel_interface)
        wait_until("the drop notice", lambda: len(self.desktop.notices()) >= 5, 20)
        self.menu_when("Connect offered after the drop", lambda m: m[connect]["enabled"])
        notices = [(n["summary"], n["body"]) for n in self.desktop.notices()]
        protected = notices[0]
        self.assertEqual(protected[0], "Connected")
        self.assertTrue(protected[1].startswith("Protected via "), protected)
        self.assertEqual(notices, [
            protected,
            ("Quarvelin VPN is still running", "The tunnel stays up. Use the tray icon to disconnect or quit."),
            ("Disconnected", "Your traffic is no longer protected by Quarvelin VPN."),
            protected,
            ("Tunnel down", "The tunnel went down outside Quarvelin VPN. You are not protected."),
        ])

        # Unprotected now: Quit asks nothing.
        self.desktop.click("Quit")
        self.assertEqual(app.wait(10), 0, app.stderr())
        self.assertEqual(app.dialogs(), [])


if __name__ == "__main__":
    unittest.main()
