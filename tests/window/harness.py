"""Shared pieces of the window tests: a private X display, the local service,
a throw-away user profile, the program itself and the X11 helper.

Everything here drives the real programs from the build folder; nothing is
faked but what the tests say they fake (a recording service, a fake `sc`).
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BUILD = os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.join(BUILD, "quarvelin-vpn")
APP_HOOKS = os.path.join(BUILD, "quarvelin-vpn-testhooks")
DEVSERVICE = os.path.join(BUILD, "qv-devservice")
X11_TOOL = os.environ.get("QV_X11_TOOL", os.path.join(BUILD, "tests", "window", "x11-window-tool"))
API_BASE = os.environ.get("QV_API_BASE", "http://127.0.0.1:8787")
TITLE = "Quarvelin VPN"


class XDisplay:
    """An Xvfb server on a free display number, for one test class."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class DevService:
    """build/qv-devservice on free ports; `api` is its base URL."""

    def __init__(self):
        self.log_path = tempfile.mktemp(prefix="qv-devservice-", suffix=".log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([DEVSERVICE, "--port", "0", "--geo-port", "0"],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        first = json.loads(self.proc.stdout.readline())
        self.api = first["api"]
        self.geo = first["geo"]

    def login(self, user="demo", password="demo"):
        """A fresh token; returns once the service has logged the sign-in,
        so later log lines belong to what comes after it."""
        import urllib.request
        # Counted by sign-ins alone: a line of an earlier request may still be
        # on its way to the log and must not pass for this one.
        def sign_ins():
            return sum(1 for r in self.requests() if r.startswith("POST /api/login "))

        logged = sign_ins()
        req = urllib.request.Request(self.api + "/api/login", method="POST",
                                     data=json.dumps({"username": user, "password": password}).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            token = json.loads(r.read())["token"]
        deadline = time.monotonic() + 5
        while sign_ins() == logged and time.monotonic() < deadline:
            time.sleep(0.01)
        return token

    def status_of(self, method, path, token):
        import urllib.error
        import urllib.request
        req = urllib.request.Request(self.api + path, method=method,
                                     headers={"Authorization": "Bearer " + token})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def requests(self):
        """The API requests logged so far, as "METHOD PATH STATUS"."""
        self.log.flush()
        with open(self.log_path) as f:
            return [line.split(" ", 2)[2].strip() for line in f if line.startswith("[devservice] api ")]

    def requests_after(self, start, count, timeout=5):
        """The requests logged from index `start` on, once `count` of them
        are there (the service logs a request after it has answered it)."""
        deadline = time.monotonic() + timeout
        while len(self.requests()) < start + count and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.requests()[start:]

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.proc.stdout.close()
        self.log.close()
        os.unlink(self.log_path)


class Profile:
    """A fresh user: home, configuration, data and runtime folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qv-window-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.runtime = os.path.join(self.root, "runtime")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.home, self.config, self.data, self.runtime, self.bin):
            os.makedirs(d, mode=0o700)
        self.sc_log = os.path.join(self.root, "sc.log")
        fake_sc = os.path.join(self.bin, "sc")
        with open(fake_sc, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "' + self.sc_log + '"\n'
                    'echo "[SC] ControlService FAILED 1060:"\nexit 1060\n')
        os.chmod(fake_sc, 0o755)

    @property
    def session_file(self):
        return os.path.join(self.config, "quarvelin-vpn", "session.json")

    def write_session(self, base, token, username="demo", raw=None):
        os.makedirs(os.path.dirname(self.session_file), mode=0o700, exist_ok=True)
        with open(self.session_file, "w") as f:
            f.write(raw if raw is not None else json.dumps({"base": base, "token": token, "username": username}))
        os.chmod(self.session_file, 0o600)

    def use_stand_in_tunnel(self):
        """Sets this user up for the wg-quick driver with the stand-in helper
        and pkexec (test build only) and gives the environment entries to
        start the program with. The simulated interface is the file
        `tunnel_interface`: there while the tunnel is up."""
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
        state = os.path.join(self.root, "helper-state")
        os.mkdir(state)
        os.symlink(os.path.join(fixtures, "pkexec"), os.path.join(self.bin, "pkexec"))
        for tool in ("wg-quick", "wg"):
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 99\n")
            os.chmod(path, 0o755)
        self.tunnel_interface = os.path.join(state, "interface")
        return {"QV_TEST_TUNNEL_HELPER": os.path.join(fixtures, "qv-tunnel-helper"), "QV_FAKE_HELPER_DIR": state}

    def sc_calls(self):
        if not os.path.exists(self.sc_log):
            return []
        with open(self.sc_log) as f:
            return f.read().splitlines()

    def env(self, display=None, extra=None, path=None):
        env = {
            "PATH": path if path is not None else self.bin + ":/usr/bin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        if display:
            env["DISPLAY"] = display
        env.update(extra or {})
        return env

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One run of the program with its output captured in files."""

    def __init__(self, binary, args, env):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary, *args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err)
        self.env = env

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def wait_for_output(self, prefix, timeout=20):
        """The rest of the first stdout line that starts with `prefix`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.stdout().splitlines():
                if line.startswith(prefix):
                    return line[len(prefix):].strip()
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no {prefix!r} line; stdout={self.stdout()!r} stderr={self.stderr()[-2000:]!r}")

    def result(self, timeout=20):
        """Result of the QV_TEST_SCRIPT run by the test build."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.stdout().splitlines():
                if line.startswith("QV_TEST_RESULT "):
                    return json.loads(line[len("QV_TEST_RESULT "):])
                if line.startswith("QV_TEST_ERROR "):
                    raise AssertionError("page script failed: " + line)
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no script result; stdout={self.stdout()!r} stderr={self.stderr()[-2000:]!r}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.out.close()
        self.err.close()


def x11(display, *args, timeout=10):
    r = subprocess.run([X11_TOOL, *map(str, args)], env={"DISPLAY": display}, capture_output=True, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"x11-window-tool {' '.join(map(str, args))} failed: {r.stderr}")
    return r.stdout.strip()


def find_window(display, timeout_ms=15000):
    return x11(display, "find", TITLE, timeout_ms, timeout=timeout_ms / 1000 + 5)


def window_size(display, window):
    w, h = x11(display, "size", window).split()
    return int(w), int(h)


def wait_for_size(display, window, predicate, timeout=5):
    deadline = time.monotonic() + timeout
    size = window_size(display, window)
    while not predicate(size) and time.monotonic() < deadline:
        time.sleep(0.05)
        size = window_size(display, window)
    return size


class RecordingService:
    """A stand-in service that records every request, in order, and answers
    each with `status` and a JSON body; paths in `hang` are held open until
    the test ends (a command that is still running)."""

    def __init__(self, status=200, answers=None, hang=()):
        self.requests = []
        self.release = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                outer.requests.append({"method": self.command, "path": self.path,
                                       "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
                if self.path in hang:
                    outer.release.wait(120)
                    return
                payload = json.dumps((answers or {}).get(self.path, {"ok": True})).encode()
                code = status if self.path not in (answers or {}) else 200
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = do_POST = do_PUT = do_DELETE = handle_any

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait_for(self, path, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(r["path"] == path for r in self.requests):
                return
            time.sleep(0.05)
        raise AssertionError(f"the service never received {path}; got {[r['path'] for r in self.requests]}")

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def closed_port_base():
    """A local address nothing listens on."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}"
