"""The Windows program's window under wine and Xvfb, with a stand-in WebView2
runtime (wine runs no real one): the window itself, the page it serves, the
page's calls and their answers, the navigation guard, the tray, and the
start without a runtime."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from urllib.parse import urlsplit

from window_rig import (API_BASE, REAL_LOADER, SOURCE_DIR, STAND_INS, START_WAIT, STEP_WAIT, WINDOWS_BRIDGE, WINE_RUN,
                        X, Program, require_display, windows_path)


def origin(url):
    parts = urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}"


# The Linux window's policy (tests/window/test_page.py): the same program, the same page.
EXPECTED_POLICY = ("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                   f"img-src 'self' data: https://flagcdn.com {origin(API_BASE)}; "
                   f"connect-src 'self' {origin(API_BASE)} https://ipwho.is")

PAGE_FILES = {
    "index.html": "text/html; charset=utf-8",
    "app.js": "text/javascript; charset=utf-8",
    "styles.css": "text/css; charset=utf-8",
}


def page_file(name):
    with open(os.path.join(SOURCE_DIR, "ui", name), "rb") as f:
        data = f.read()
    if name == "app.js":
        # The build writes the service address into the page's one line for it.
        data = re.sub(rb"^(\s*const API_BASE = ')[^'\n]*(';)", lambda m: m[1] + API_BASE.encode() + m[2], data,
                      count=1, flags=re.M)
    return data


def headers_of(response):
    return dict(line.split(": ", 1) for line in response["headers"].split("\r\n"))


def run_bridge(folder, args=(), line=None, env=None):
    """qv-bridge.exe of the same tree, in `folder` beside the same stand-ins."""
    bridge = os.path.join(folder, "qv-bridge.exe")
    if not os.path.exists(bridge):
        with open(WINDOWS_BRIDGE, "rb") as src, open(bridge, "wb") as dst:
            dst.write(src.read())
    out = subprocess.run([WINE_RUN, bridge, *args], input=(line + "\n").encode() if line else b"",
                         capture_output=True, timeout=START_WAIT, env=dict(os.environ, **(env or {})), cwd=folder)
    return out.stdout.decode()


class WindowTest(unittest.TestCase):
    def setUp(self):
        require_display(self)

    def test_the_window_opens_at_its_size_keeps_its_minimum_and_closes_with_0(self):
        p = Program(self)
        p.started()
        environment = next(e for e in p.seen if e["event"] == "environment")
        # Dark before the page paints: the browser's first frame and the view's background.
        self.assertEqual(environment["default_background"], "FF16141C")
        self.assertEqual(next(e for e in p.seen if e["event"] == "background")["argb"], [255, 0x16, 0x14, 0x1C])
        self.assertTrue(environment["data_folder"].endswith("\\AppData\\Local\\me.quarvelin.vpn"),
                        environment["data_folder"])

        w = p.ask("window", do="window")
        self.assertEqual((w["title"], w["class"], w["visible"]), ("Quarvelin VPN", "QuarvelinVpnWindow", True))
        scale = w["dpi"] / 96

        def scaled(width, height):
            return [round(width * scale), round(height * scale)]

        self.assertEqual(w["client"], scaled(960, 620))
        least = scaled(860, 600)
        self.assertEqual(w["min_track"], [w["frame"][0] + least[0], w["frame"][1] + least[1]])

        # Dragged smaller than the minimum, it stops there; larger, the view follows.
        w = p.ask("window", do="resize", width=300, height=200)
        self.assertEqual(w["client"], least)
        self.assertEqual(p.seen[-2]["event"], "bounds")
        self.assertEqual(p.seen[-2]["rect"], [0, 0, *least])
        w = p.ask("window", do="resize", width=1300, height=900)
        self.assertEqual(w["client"], [1300 - w["frame"][0], 900 - w["frame"][1]])
        self.assertEqual(p.seen[-2]["rect"], [0, 0, *w["client"]])

        p.send(do="close")
        p.event("controller_closed")
        self.assertEqual(p.exit_code(), 0)

    def test_the_page_is_served_from_its_own_origin_with_the_linux_window_s_headers(self):
        p = Program(self)
        p.started()
        environment = next(e for e in p.seen if e["event"] == "environment")
        self.assertEqual(environment["schemes"], [{"name": "qv", "secure": True, "authority": True,
                                                   "allowed_origins": ["qv://app"]}])
        self.assertIn({"event": "resource_filter", "uri": "qv://app/*", "context": 0}, p.seen)
        self.assertIn({"event": "navigate", "uri": "qv://app/index.html"}, p.seen)

        for name, content_type in PAGE_FILES.items():
            with self.subTest(name=name):
                r = p.ask("response", do="request", uri=f"qv://app/{name}")
                self.assertEqual((r["status"], r["reason"]), (200, "OK"))
                self.assertEqual(base64.b64decode(r["body_base64"]), page_file(name))
                headers = headers_of(r)
                self.assertEqual(headers.pop("Content-Type"), content_type)
                self.assertEqual(headers.pop("X-Content-Type-Options"), "nosniff")
                expected = {"Content-Security-Policy": EXPECTED_POLICY} if name.endswith(".html") else {}
                self.assertEqual(headers, expected)

        # Anything else of the origin is the page itself; a query or fragment is no part of the path.
        for uri, served in [("qv://app/no/such/file", "index.html"), ("qv://app/", "index.html"),
                            ("qv://app/app.js?v=2#top", "app.js")]:
            with self.subTest(uri=uri):
                r = p.ask("response", do="request", uri=uri)
                self.assertEqual(base64.b64decode(r["body_base64"]), page_file(served))
        r = p.ask("response", do="request", uri="https://example.com/app.js")
        self.assertEqual((r.get("filtered_out"), r["answered"]), (True, False))

    def test_the_page_s_calls_are_answered_as_the_dispatcher_answers_and_only_from_the_page(self):
        folder = tempfile.mkdtemp(prefix="qv-window-scm-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        scm = {"QV_FAKE_SCM_DIR": windows_path(folder)}
        sc = os.path.join(STAND_INS, "sc.exe")
        p = Program(self, beside=[sc], env=scm)
        key = p.started()

        # The injected invoke is the shared one, for this load's key.
        script = next(e["script"] for e in p.seen if e["event"] == "document_script")
        self.assertEqual(script, run_bridge(p.folder, ["--invoke-script", "webview2", "--page-key", key]))

        line = json.dumps({"id": 1, "key": key, "cmd": "vpn_status", "args": {}})
        from_bridge = json.loads(run_bridge(p.folder, line=line, env=scm).splitlines()[0])
        self.assertEqual(p.call(key, 1, "vpn_status"), from_bridge)
        self.assertEqual(p.call(key, 2, "nope"), {"id": 2, "err": "Command nope not found"})
        self.assertEqual(p.call(key, 3, "ui_status", {"state": 7})["id"], 3)

        # A wrong key is refused, telling nothing; another origin is not answered at all.
        self.assertEqual(p.call("0" * 32, 4, "nope"), {"id": 4, "err": "refused"})
        p.log_has("bridge: refused a message that did not come from the app's page")
        p.send(do="post", source="https://example.com/", message=json.dumps({"id": 5, "key": key, "cmd": "nope"}))
        p.event("posted")
        self.assertEqual(p.call(key, 6, "nope")["id"], 6)
        replies = [json.loads(e["json"])["id"] for e in p.seen if e["event"] == "reply"]
        self.assertNotIn(5, replies)

        # An answer for the page that was there before a reload never reaches the new one.
        message = json.dumps({"id": 7, "key": key, "cmd": "nope"})
        p.send(do="batch", commands=[{"do": "post", "message": message},
                                     {"do": "navigate", "uri": "qv://app/index.html"}])
        p.event("document")
        self.assertEqual(p.call(key, 8, "nope")["id"], 8)
        replies = [json.loads(e["json"])["id"] for e in p.seen if e["event"] == "reply"]
        self.assertNotIn(7, replies)

    def test_navigation_away_and_new_windows_are_refused(self):
        p = Program(self)
        p.started()
        for uri, frame, cancelled in [("https://example.com/", False, True), ("file:///C:/windows/win.ini", False, True),
                                      ("https://example.com/frame", True, True), ("qv://app/index.html", False, False)]:
            with self.subTest(uri=uri, frame=frame):
                n = p.ask("navigation", do="navigate", uri=uri, frame=frame)
                self.assertEqual(n["cancelled"], cancelled)
        self.assertFalse(p.ask("new_window", do="new_window", uri="https://example.com/")["opened"])
        p.log_has("shell: blocked a navigation away from the app's page")

    def test_the_right_click_menu_keeps_only_cut_copy_and_paste(self):
        p = Program(self)
        p.started()
        # The runtime's own menus, by its item names, and what the user may see of them.
        for where, offered, kept in [
            ("a text field", ["undo", "redo", "separator", "cut", "copy", "paste", "pasteAndMatchStyle", "selectAll",
                              "separator", "inspectElement"], ["cut", "copy", "paste"]),
            ("selected text", ["copy", "separator", "print", "inspectElement"], ["copy"]),
            ("a link", ["openLinkInNewWindow", "copyLinkLocation", "separator", "inspectElement"], []),
            ("an image", ["saveImageAs", "copyImage", "copyImageLocation"], []),
            ("the page", ["back", "forward", "reload", "separator", "saveAs", "print", "inspectElement"], []),
        ]:
            with self.subTest(where=where):
                menu = p.ask("context_menu", do="context_menu", items=offered)
                self.assertEqual(menu["items"], kept)
                # Nothing left: the request is handled, so no menu opens, and no command runs for the user.
                self.assertEqual((menu["handled"], menu["selected"]), (not kept, -1))
        self.assertNotIn("unexpected_call", [e["event"] for e in p.seen])

    def test_a_runtime_that_cannot_change_its_menu_still_shows_the_page(self):
        p = Program(self, env={"QV_STAND_IN_OLD_RUNTIME": "1"})
        p.started()
        p.log_has("shell: this WebView2 runtime cannot change its right-click menu: it shows the browser's own")
        self.assertNotIn({"event": "handler", "name": "context_menu_requested"}, p.seen)
        self.assertEqual(p.ask("context_menu", do="context_menu", items=["reload", "cut"])["items"], ["reload", "cut"])


def set_system_dpi(dpi):
    """The display scale wine gives programs started from now on (96 is 100 %)."""
    subprocess.run([WINE_RUN, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], check=True, capture_output=True, timeout=START_WAIT)


class HighDpiTest(unittest.TestCase):
    def setUp(self):
        require_display(self)

    def test_on_a_display_scaled_to_150_percent_sizes_are_scaled(self):
        set_system_dpi(144)
        self.addCleanup(set_system_dpi, 96)
        p = Program(self)
        p.started()
        w = p.ask("window", do="window")
        self.assertEqual((w["dpi"], w["client"]), (144, [1440, 930]))
        self.assertEqual(w["min_track"], [w["frame"][0] + 1290, w["frame"][1] + 900])
        self.assertIn({"event": "bounds", "rect": [0, 0, 1440, 930]}, p.seen)


class TrayTest(unittest.TestCase):
    """The notification-area icon, clicked as a user would. Wine shows it in
    its own "Wine System Tray" window when no X tray is there."""

    # Where an entry of the tray menu sits, as a share of the menu's height:
    # two entries, a separator, two entries.
    MENU_ROWS = {"connect": 0.14, "disconnect": 0.34, "show": 0.66, "quit": 0.86}

    def setUp(self):
        require_display(self)
        self.x = X(self)

    def tray_icon(self):
        tx, ty, tw, th = self.x.geometry(self.x.find("Wine System Tray"))
        return tx + th // 2, ty + th // 2

    def menu_choice(self, entry):
        before = self.x.visible()
        self.x.click(*self.tray_icon(), 3)
        mx, my, mw, mh = self.x.geometry(self.x.new_window(before))
        self.x.click(mx + mw // 2, my + round(mh * self.MENU_ROWS[entry]), 1)

    def test_the_tray_menu_reaches_the_page_and_its_clicks_show_and_quit(self):
        p = Program(self)
        key = p.started()
        p.call(key, 1, "ui_status", {"state": "unprotected", "signedIn": True, "target": "Oslo"})
        # Out of the way of wine's tray window, which sits in the corner.
        p.ask("window", do="move", x=400, y=300)

        self.menu_choice("connect")
        self.assertEqual(p.event("execute_script")["script"], 'qvDesktopAction("connect")')

        self.assertFalse(p.ask("window", do="show_window", show=False)["visible"])
        self.x.click(*self.tray_icon(), 1)
        p.window_shown(True)

        self.menu_choice("quit")
        self.assertEqual(p.exit_code(), 0)

    def page_runs(self, script, answer):
        """Runs a script the program gave the page in node, with the page's
        qvDesktopAction answering `answer`: gives the actions it was asked
        for and the messages the script posted."""
        node = shutil.which("node")
        if not node:
            self.fail("node is missing (scripts/setup installs it)")
        runner = ("const [script, answer] = process.argv.slice(1); const asked = [], posted = [];"
                  "globalThis.window = { chrome: { webview: { postMessage: (m) => posted.push(m) } } };"
                  "globalThis.qvDesktopAction = async (action) => { asked.push(action); return JSON.parse(answer); };"
                  "(0, eval)(script);"
                  "setImmediate(() => console.log(JSON.stringify({ asked, posted })));")
        out = subprocess.run([node, "-e", runner, script, json.dumps(answer)], capture_output=True, text=True,
                             timeout=STEP_WAIT, check=True)
        return json.loads(out.stdout)

    def test_disconnect_and_quit_ends_once_the_page_has_the_tunnel_down(self):
        # The page answers true as soon as the tunnel is down, before it has
        # told the service: the program ends within a moment, not once the
        # page shows Unprotected. Answered false (a connect still runs), it
        # waits for the page to show Unprotected.
        for answer, why in [(True, "the tunnel is down"), (False, "disconnected")]:
            with self.subTest(answer=answer):
                p = Program(self)
                try:
                    self.quit_disconnecting(p, answer, why)
                finally:
                    p.end()  # one program at a time: a second would only show the first

    def quit_disconnecting(self, p, answer, why):
        key = p.started()
        # Connecting: the tunnel is on its way, and no notice covers the menu.
        p.call(key, 1, "ui_status", {"state": "connecting", "target": "Oslo", "signedIn": True})
        p.ask("window", do="move", x=400, y=300)
        before = self.x.visible()
        self.menu_choice("quit")
        dialog = self.x.new_window(before, name="Quarvelin VPN")
        dx, dy, dw, dh = self.x.geometry(dialog)
        # "Disconnect and quit", the first of the task dialog's three buttons in a row at its foot.
        self.x.click(dx + round(dw * 0.26), dy + round(dh * 0.82), 1)
        page = self.page_runs(p.event("execute_script")["script"], answer)
        self.assertEqual(page["asked"], ["disconnect-for-quit"])
        self.assertEqual(len(page["posted"]), 1)
        self.assertIsNone(p.proc.poll())
        p.send(do="post", message=page["posted"][0])
        if not answer:
            p.log_has("shell: the page answered no to disconnect-for-quit")
            # Longer than the 2 s a true answer leaves the service: no answer but true ends it.
            time.sleep(3)
            self.assertIsNone(p.proc.poll())
            # The page shows the tunnel down: the program ends, perhaps before the call's answer is out.
            p.send(do="post", message=json.dumps({"id": 2, "key": key, "cmd": "ui_status",
                                                  "args": {"state": "unprotected", "signedIn": True}}))
        self.assertEqual(p.exit_code(), 0)
        self.assertIn(f"[qv] shell: quitting: {why}", p.errors)
        # The answer was taken as such, never read as a call of the page.
        self.assertFalse([line for line in p.errors if "bridge: refused" in line], p.errors)

    def test_closing_while_connected_keeps_it_in_the_tray_and_a_second_start_shows_it(self):
        p = Program(self)
        key = p.started()
        p.call(key, 1, "ui_status", {"state": "protected", "location": "Oslo", "signedIn": True})
        p.send(do="close")
        p.log_has("shell: window closed with the tunnel up: the program stays in the tray")
        p.window_shown(False)
        self.assertIsNone(p.proc.poll())

        second = Program(self)
        self.assertEqual(second.exit_code(timeout=START_WAIT), 0)
        self.assertIn("[qv] shell: Quarvelin VPN is already running: its window is shown", second.errors)
        p.window_shown(True)

        # Unprotected, closing ends the program.
        p.call(key, 2, "ui_status", {"state": "unprotected", "signedIn": True})
        p.send(do="close")
        self.assertEqual(p.exit_code(), 0)


class WithoutRuntimeTest(unittest.TestCase):
    def setUp(self):
        require_display(self)
        self.x = X(self)

    def dismiss_message(self):
        box = self.x.find("Quarvelin VPN")
        bx, by, bw, bh = self.x.geometry(box)
        # The message box's one button, OK, centred at its foot.
        self.x.click(bx + bw // 2, by + bh - 17, 1)

    def test_without_a_runtime_the_user_is_told_where_to_get_it_and_it_ends_with_101(self):
        p = Program(self, loader="real")
        p.log_has("the Microsoft Edge WebView2 Runtime is not installed", timeout=START_WAIT)
        self.assertTrue(any("install the Evergreen runtime from https://developer.microsoft.com/microsoft-edge/webview2/"
                            in line for line in p.errors), p.errors)
        self.dismiss_message()
        self.assertEqual(p.exit_code(), 101)

    def test_without_its_loader_it_says_so_and_ends_with_101(self):
        p = Program(self, loader=None)
        p.log_has("WebView2Loader.dll cannot be loaded", timeout=START_WAIT)
        self.dismiss_message()
        self.assertEqual(p.exit_code(), 101)


if __name__ == "__main__":
    unittest.main(verbosity=2)
