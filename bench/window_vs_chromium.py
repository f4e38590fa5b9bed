#!/usr/bin/env python3
"""The program's window beside Chromium showing the same page as an app
window (`chromium --app`): a benchmark, not a test.

Under one private Xvfb display, in alternating rounds, it measures for both:
  - start: from exec to the moment the page's own script has run (the
    program: its test build, which reports it; Chromium: a script placed
    right after the page's script, which calls back to the local server that
    serves the page);
  - memory: the proportional set size (PSS) of the whole process tree (every
    process of the session it was started in) after it has sat idle, once on
    the sign-in page and once on the main view of a signed-in user.

The program runs against the local service (build/qv-devservice) with a
saved sign-in. Chromium gets the same page files from ui/, with a stand-in
for the program's invoke that gives the answers the program got (recorded
through build/qv-bridge from the same service), so it shows the same views.

Usage: bench/window_vs_chromium.py [BUILD_DIR] [--runs N] [--idle SECONDS]
                                   [--chromium PATH] [--only start|memory]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
import harness  # noqa: E402  (the window tests' display, service and profile)

UI = os.path.join(ROOT, "ui")


# ---------- the process tree ----------

def session_members(sid):
    """Every process of a session: WebKit's and Chromium's helpers are
    started by their main process, and some (Chromium's zygote) are
    reparented, so the session, not the parent chain, is the tree."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid:
            members.append(int(entry))
    return members


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_pss(sid):
    rows = [(name_of(pid), pss_kib(pid)) for pid in session_members(sid)]
    return sum(kib for _, kib in rows) / 1024, rows


def stop_session(proc):
    # Every process of the session, by the pids we found in it; then a pause,
    # so what is still exiting does not eat into the next contender's run.
    for pid in session_members(proc.pid):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    proc.wait()
    deadline = time.monotonic() + 5
    while session_members(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)


# ---------- the page for Chromium ----------

SHIM = """(() => {
  const answers = %s;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const a = answers[cmd] || { err: 'no recorded answer' };
    setTimeout(() => ('err' in a ? reject(a.err) : resolve(a.ok)), 0);
  });
  Object.defineProperty(window, '__QV__', { value: Object.freeze({ invoke }) });
})();
"""

READY = "navigator.sendBeacon('/ready');\n"


class PageServer:
    """Serves ui/ with the stand-in invoke before the page's script and the
    ready call right after it; notes when each ready call arrives."""

    def __init__(self):
        self.answers = {}
        self.ready = []
        self.cond = threading.Condition()
        page = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                stamp = time.time_ns()
                self.send_response(204)
                self.end_headers()
                if self.path == "/ready":
                    with page.cond:
                        page.ready.append(stamp)
                        page.cond.notify_all()

            def do_GET(self):
                name = self.path.split("?")[0].lstrip("/") or "index.html"
                if name == "index.html":
                    with open(os.path.join(UI, "index.html")) as f:
                        html = f.read()
                    html = html.replace("<head>", '<head>\n<script src="qv-shim.js"></script>', 1)
                    html = html.replace('<script src="app.js"></script>',
                                        '<script src="app.js"></script>\n<script src="qv-ready.js"></script>', 1)
                    body, ctype = html.encode(), "text/html"
                elif name == "qv-shim.js":
                    body, ctype = (SHIM % json.dumps(page.answers)).encode(), "text/javascript"
                elif name == "qv-ready.js":
                    body, ctype = READY.encode(), "text/javascript"
                elif name in ("app.js", "styles.css"):
                    with open(os.path.join(UI, name), "rb") as f:
                        body = f.read()
                    ctype = "text/javascript" if name.endswith(".js") else "text/css"
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", ctype + "; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/index.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_ready(self, count, timeout=30):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.ready) >= count, timeout):
                raise RuntimeError("Chromium never ran the page's script")
            return self.ready[count - 1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def record_answers(profile, commands):
    """What the program's commands answer for this profile, through the
    real dispatcher (build/qv-bridge), one call after another."""
    bridge = subprocess.Popen([os.path.join(harness.BUILD, "qv-bridge")], env=profile.env(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    answers = {}
    for i, cmd in enumerate(commands):
        bridge.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": {}}) + "\n")
        bridge.stdin.flush()
        line = json.loads(bridge.stdout.readline())
        answers[cmd] = {k: v for k, v in line.items() if k in ("ok", "err")}
    bridge.stdin.close()
    bridge.wait(30)
    return answers


# ---------- the two contenders ----------

class Contender:
    def __init__(self, name, argv, env):
        self.name, self.argv, self.env = name, argv, env

    def start(self):
        return subprocess.Popen(self.argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)


def program_start_ms(binary, env):
    started = time.time_ns()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith("QV_TEST_PAGE_READY "):
                return (int(line.split()[1]) - started) / 1e6
        raise RuntimeError("the page never reported its script")
    finally:
        stop_session(proc)


def chromium_start_ms(chromium, page):
    seen = len(page.ready)
    started = time.time_ns()
    proc = chromium.start()
    try:
        return (page.wait_ready(seen + 1) - started) / 1e6
    finally:
        stop_session(proc)


def idle_pss(contender, idle):
    proc = contender.start()
    try:
        time.sleep(idle)
        return tree_pss(proc.pid)
    finally:
        stop_session(proc)


def summary(values):
    return (f"median {statistics.median(values):7.1f}  min {min(values):7.1f}  max {max(values):7.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=8.0)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--only", choices=("start", "memory"))
    parser.add_argument("--verbose", action="store_true", help="print every process of every memory run")
    args = parser.parse_args()
    harness.BUILD = os.path.abspath(args.build)
    app = os.path.join(harness.BUILD, "quarvelin-vpn")
    hooks = os.path.join(harness.BUILD, "quarvelin-vpn-testhooks")
    devservice = os.path.join(harness.BUILD, "qv-devservice")
    harness.DEVSERVICE = devservice
    for binary in (app, hooks, devservice, os.path.join(harness.BUILD, "qv-bridge"), args.chromium):
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"missing {binary}: build the project first (cmake --build build)")

    display = harness.XDisplay()
    service = harness.DevService()
    page = PageServer()
    signed_out, signed_in = harness.Profile(), harness.Profile()
    chrome_out, chrome_in = tempfile.mkdtemp(prefix="qv-chromium-"), tempfile.mkdtemp(prefix="qv-chromium-")
    try:
        signed_in.write_session(service.api, service.login())
        page.answers = record_answers(signed_in, ["api_restore", "api_me", "api_locations", "api_geo"])
        if "ok" not in page.answers["api_restore"]:
            raise SystemExit("the saved sign-in was not accepted: " + json.dumps(page.answers["api_restore"]))

        def chromium(profile_dir, url):
            flags = ["--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--password-store=basic",
                     "--window-size=960,620", "--user-data-dir=" + profile_dir]
            if os.geteuid() == 0:
                flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
            env = {"PATH": "/usr/bin:/bin", "HOME": profile_dir, "DISPLAY": display.name, "LANG": "C.UTF-8"}
            return Contender("chromium --app", [args.chromium, "--app=" + url] + flags, env)

        ours_out = Contender("program", [app], signed_out.env(display.name))
        ours_in = Contender("program", [app], signed_in.env(display.name))
        page.answers_signed_out = {"api_restore": {"err": "no saved session"}}
        recorded_in = page.answers

        print(f"Xvfb {display.name}; {args.runs} alternating rounds; Chromium: {' '.join(chromium(chrome_out, '').argv[1:])}")
        if args.only in (None, "start"):
            page.answers = page.answers_signed_out
            hooks_env = signed_out.env(display.name)
            chrome = chromium(chrome_out, page.url)
            # Warm-up of both: font caches, profile folders, the page cache.
            program_start_ms(hooks, hooks_env)
            chromium_start_ms(chrome, page)
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(program_start_ms(hooks, hooks_env))
                theirs.append(chromium_start_ms(chrome, page))
            print("\nstart to the page's first script (ms)")
            print(f"  program         {summary(ours)}")
            print(f"  chromium --app  {summary(theirs)}")
            ratios = [a / b for a, b in zip(ours, theirs)]
            print(f"  ratio of medians {statistics.median(ours) / statistics.median(theirs):.2f}  "
                  f"(per round: min {min(ratios):.2f}, max {max(ratios):.2f})")

        if args.only in (None, "memory"):
            for label, ours_c, answers, chrome_dir in (("sign-in page", ours_out, page.answers_signed_out, chrome_out),
                                                        ("main view, signed in", ours_in, recorded_in, chrome_in)):
                page.answers = answers
                chrome = chromium(chrome_dir, page.url)
                idle_pss(chrome, 2)  # first start of a fresh profile writes its folders
                ours, theirs = [], []
                for _ in range(args.runs):
                    mib, rows = idle_pss(ours_c, args.idle)
                    ours.append(mib)
                    if args.verbose:
                        print("   ", ", ".join(f"{n} {k / 1024:.1f}" for n, k in rows))
                    mib, rows = idle_pss(chrome, args.idle)
                    theirs.append(mib)
                    if args.verbose:
                        print("   ", ", ".join(f"{n} {k / 1024:.1f}" for n, k in rows))
                print(f"\nidle memory, {label} (MiB PSS of the process tree, after {args.idle:.0f} s)")
                print(f"  program         {summary(ours)}")
                print(f"  chromium --app  {summary(theirs)}")
                ratios = [a / b for a, b in zip(ours, theirs)]
                print(f"  ratio of medians {statistics.median(ours) / statistics.median(theirs):.2f}  "
                      f"(per round: min {min(ratios):.2f}, max {max(ratios):.2f})")
    finally:
        page.close()
        service.close()
        signed_out.close()
        signed_in.close()
        shutil.rmtree(chrome_out, ignore_errors=True)
        shutil.rmtree(chrome_in, ignore_errors=True)
        display.close()


if __name__ == "__main__":
    main()
