"""Runs build-windows/quarvelin-vpn.exe under wine and Xvfb for the window's
tests, in a folder of its own with a WebView2Loader.dll beside it: the
stand-in runtime (webview2_stand_in/), which the test drives over the
program's standard input and output, or Microsoft's loader, which finds no
runtime under wine. The tray and dialogs are driven through X with xdotool,
as a user's mouse would.

The environment comes from CTest (tests/windows/CMakeLists.txt); DISPLAY from
scripts/test-windows, which starts an Xvfb before wine's prefix is made."""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

WINE_RUN = os.environ.get("QV_WINE_RUN", "")
PROGRAM = os.environ.get("QV_WINDOWS_PROGRAM", "")
STAND_IN_LOADER = os.environ.get("QV_WEBVIEW2_STAND_IN", "")
REAL_LOADER = os.environ.get("QV_WEBVIEW2_LOADER", "")
WINDOWS_BRIDGE = os.environ.get("QV_WINDOWS_BRIDGE", "")
STAND_INS = os.environ.get("QV_STAND_INS", "")
SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", "")
API_BASE = os.environ.get("QV_API_BASE", "")

# Starting a program under wine on a loaded machine takes seconds, now and
# then tens of them; every wait below is for such a start or for one round
# trip through the program's UI thread.
START_WAIT = 180
STEP_WAIT = 60


def require_display(test):
    if not all([WINE_RUN, PROGRAM, STAND_IN_LOADER]):
        test.skipTest("run through CTest in the Windows tree (scripts/test-windows)")
    if not os.environ.get("DISPLAY"):
        test.fail("no DISPLAY: scripts/test-windows starts an Xvfb for these tests")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Program:
    """One run of the program. `loader`: "stand-in", "real" or None (no
    loader at all). `beside`: more files put into its folder."""

    def __init__(self, test, loader="stand-in", beside=(), env=None):
        self.test = test
        self.folder = tempfile.mkdtemp(prefix="qv-window-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.exe = os.path.join(self.folder, "quarvelin-vpn.exe")
        shutil.copyfile(PROGRAM, self.exe)
        if loader:
            shutil.copyfile(STAND_IN_LOADER if loader == "stand-in" else REAL_LOADER,
                            os.path.join(self.folder, "WebView2Loader.dll"))
        for path in beside:
            shutil.copyfile(path, os.path.join(self.folder, os.path.basename(path)))
        self.env = dict(os.environ, **(env or {}))
        self.seen = []
        test.addCleanup(self.end)
        self._launch()
        self.launches = 1

    def _launch(self):
        self.events = queue.Queue()
        self.errors = []
        self.proc = subprocess.Popen([WINE_RUN, self.exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.env, cwd=self.folder)
        threading.Thread(target=self._read_events, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _never_ran(self):
        """Under load wine now and then fails to start a program at all: it
        ends at once, with neither a line of its own nor one of ours, and
        with a code the program never gives (it gives 0 or 101)."""
        return (self.proc.poll() is not None and self.proc.returncode not in (0, 101) and self.events.empty()
                and not self.seen and not self.errors)

    def _read_events(self):
        for line in self.proc.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                self.events.put({"event": "not_json", "line": line.decode("utf-8", "replace")})

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.decode("utf-8", "replace").rstrip("\n"))

    def end(self):
        """Ends the program (by its pid) if it still runs."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def send(self, **command):
        self.proc.stdin.write((json.dumps(command) + "\n").encode())
        self.proc.stdin.flush()

    def event(self, name, timeout=STEP_WAIT, where=lambda e: True):
        """The next event called `name` that `where` accepts; the events
        passed over stay in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                seen = [str(e)[:160] for e in self.seen[-12:]]
                self.test.fail(f"no '{name}' event within {timeout} s; seen: {seen}; "
                               f"standard error: {self.errors[-12:]}")
            try:
                event = self.events.get(timeout=min(left, 1.0))
            except queue.Empty:
                if self._never_ran() and self.launches == 1:
                    self.end()
                    self.launches += 1
                    self._launch()
                    continue
                if self.proc.poll() is not None and self.events.empty():
                    self.test.fail(f"the program ended ({self.proc.returncode}) before a '{name}' event; "
                                   f"standard error: {self.errors[-12:]}")
                continue
            self.seen.append(event)
            if event.get("event") == name and where(event):
                return event

    def ask(self, name, **command):
        self.send(**command)
        return self.event(name)

    def started(self):
        """Waits for the page's first document; gives the page's key."""
        self.event("document", timeout=START_WAIT)
        script = next(e["script"] for e in self.seen if e["event"] == "document_script")
        return script.split('const key = "', 1)[1][:32]

    def exit_code(self, timeout=STEP_WAIT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.test.fail(f"the program did not end within {timeout} s; standard error: {self.errors[-12:]}")

    def log_has(self, text, timeout=STEP_WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.errors):
                return True
            time.sleep(0.2)
        self.test.fail(f"no log line with {text!r} within {timeout} s: {self.errors[-12:]}")

    def window_shown(self, shown, timeout=STEP_WAIT):
        """Waits until the window is shown (or hidden), as something outside
        the program asked; gives its facts."""
        deadline = time.monotonic() + timeout
        while True:
            facts = self.ask("window", do="window")
            if facts["visible"] == shown:
                return facts
            if time.monotonic() > deadline:
                self.test.fail(f"the window was not {'shown' if shown else 'hidden'} within {timeout} s")
            time.sleep(0.2)

    def call(self, key, call_id, cmd, args=None, source="qv://app/index.html"):
        """Posts a call as the page's invoke does; gives the reply for its id."""
        message = json.dumps({"id": call_id, "key": key, "cmd": cmd, "args": args or {}})
        self.send(do="post", source=source, message=message)
        reply = self.event("reply", where=lambda e: json.loads(e["json"]).get("id") == call_id)
        return json.loads(reply["json"])


class X:
    """The X display as a user's mouse sees it (xdotool)."""

    def __init__(self, test):
        self.test = test
        if not shutil.which("xdotool"):
            test.fail("xdotool is missing (scripts/setup installs it)")

    def run(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=STEP_WAIT).stdout.strip()

    def find(self, name, timeout=STEP_WAIT):
        """The id of a visible window titled `name`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.run("search", "--onlyvisible", "--name", f"^{name}$").split()
            if found:
                return found[0]
            time.sleep(0.3)
        self.test.fail(f"no visible window titled {name!r} within {timeout} s")

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        out = dict(line.split("=", 1) for line in self.run("getwindowgeometry", "--shell", window).splitlines())
        return int(out["X"]), int(out["Y"]), int(out["WIDTH"]), int(out["HEIGHT"])

    def click(self, x, y, button):
        self.run("mousemove", "--sync", str(x), str(y))
        self.run("click", str(button))

    def new_window(self, before, timeout=STEP_WAIT, name=""):
        """A window that was not among `before` (a popup menu has no title;
        `name` narrows the search to a title)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = set(self.run("search", "--onlyvisible", "--name", f"^{name}$" if name else "").split())
            fresh = now - before
            if fresh:
                return fresh.pop()
            time.sleep(0.3)
        self.test.fail(f"no new window within {timeout} s")

    def visible(self):
        return set(self.run("search", "--onlyvisible", "--name", "").split())


def main():
    unittest.main(verbosity=2)
