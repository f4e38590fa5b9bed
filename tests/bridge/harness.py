"""Black-box harness: drives build/qv-bridge over its JSON-lines protocol,
starts build/qv-devservice, and offers small scripted HTTP servers for the
failure cases a real service won't produce on demand.

With QV_WINDOWS_BRIDGE set to a qv-bridge.exe of the Windows build, every
bridge is that program under wine (QV_WINE_RUN starts it), and the service
is the Linux one of QV_DEVSERVICE_BIN: the same suites test both builds."""

import http.server
import json
import os
import queue
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.path.abspath(os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
SOURCE_DIR = os.path.abspath(os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))


WINDOWS_BRIDGE = os.environ.get("QV_WINDOWS_BRIDGE", "")
WINDOWS = bool(WINDOWS_BRIDGE)
WINE_RUN = os.environ.get("QV_WINE_RUN", os.path.join(SOURCE_DIR, "cmake", "wine-run"))
# A bridge on Linux that is not given a tunnel of its own gets the stand-in
# helper: the real one, run as root, acts on the machine's one tunnel and its
# state under /run, which the namespace tests own while they run.
FAKE_TUNNEL_HELPER = os.path.join(SOURCE_DIR, "tests", "fixtures", "qv-tunnel-helper")


def windows_path(path):
    """The same file as wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def bridge_path(path):
    """A file as the bridge under test names it."""
    return windows_path(path) if WINDOWS else path


def on_windows(windows, linux):
    """What the bridge under test says: its Windows or its Linux form."""
    return windows if WINDOWS else linux


def linux_only(reason):
    """Skips a test the Windows bridge has no part in, saying why."""
    import unittest
    return unittest.skipIf(WINDOWS, "Linux only: " + reason)


def assert_owner_only(test, path, mode):
    """The file or folder at `path` is its owner's alone: exactly `mode`. Wine
    shows a Windows file's access list in the mode bits, Everyone's access as
    the others' bits, so there the others must have nothing; the exact list
    (the user and SYSTEM, and the administrators for the tunnel
    configuration) is read back by the Windows unit tests."""
    import stat
    got = stat.S_IMODE(os.stat(path).st_mode)
    if WINDOWS:
        test.assertEqual(got & 0o007, 0, f"{path} is open to everyone: {oct(got)}")
    else:
        test.assertEqual(got, mode, path)


def binary(name):
    # Sanitizer trees test the backend only and borrow the main tree's service.
    if name == "qv-devservice" and os.environ.get("QV_DEVSERVICE_BIN"):
        return os.environ["QV_DEVSERVICE_BIN"]
    if name == "qv-bridge" and WINDOWS:
        return WINDOWS_BRIDGE
    return os.path.join(BUILD_DIR, name)


class Reply:
    def __init__(self, raw):
        self.raw = raw
        self.ok = "ok" in raw
        self.value = raw.get("ok")
        self.err = raw.get("err")

    def __repr__(self):
        return f"Reply({self.raw!r})"


class Bridge:
    """One qv-bridge process with its own HOME / XDG folders.

    Replies are routed by id, so calls may overlap like the page's do.
    `prefix` is a command it runs under (such as `ip netns exec NAME`).
    `program` is another copy of the bridge to run (a Windows bridge finds
    the programs beside it first)."""

    def __init__(self, args=(), env=None, home=None, path_prefix=None, prefix=(), program=None):
        self.args, self.env_changes = list(args), dict(env or {})
        self.home = home or tempfile.mkdtemp(prefix="qv-bridge-home-")
        self._own_home = home is None
        e = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        e["HOME"] = self.home
        e["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        e["XDG_DATA_HOME"] = os.path.join(self.home, ".local", "share")
        if path_prefix:
            e["PATH"] = path_prefix + os.pathsep + e.get("PATH", "")
        if not WINDOWS and not program and not any(a in ("--tunnel-driver", "--tunnel-helper") for a in args):
            args = [*args, "--tunnel-helper", FAKE_TUNNEL_HELPER]
            helper_state = os.path.join(self.home, "fake-tunnel-helper")
            os.makedirs(helper_state, exist_ok=True)
            e["QV_FAKE_HELPER_DIR"] = helper_state
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        run = [program or binary("qv-bridge")]
        if WINDOWS:
            # Every program of the wine prefix shares one roaming folder.
            run = [WINE_RUN, run[0], "--app-data-dir", windows_path(os.path.join(self.home, ".config"))]
        command = [*prefix, *run, *args]
        self.proc = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=e)
        self._next = 0
        self._lock = threading.Lock()
        self._replies = {}
        self._cond = threading.Condition(self._lock)
        self.order = []  # ids in the order their replies arrived
        self.stdout_lines = []
        self._stderr = []
        self._err_buf = b""
        self._err_eof = False
        os.set_blocking(self.proc.stderr.fileno(), False)
        self._out_thread = threading.Thread(target=self._read_out, daemon=True)
        self._err_thread = threading.Thread(target=self._read_err, daemon=True)
        self._out_thread.start()
        self._err_thread.start()

    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "quarvelin-vpn")

    @property
    def session_file(self):
        return os.path.join(self.config_dir, "session.json")

    def _read_out(self):
        for line in self.proc.stdout:
            text = line.decode("utf-8")
            with self._cond:
                self.stdout_lines.append(text)
                msg = json.loads(text)
                self._replies[json.dumps(msg.get("id"))] = Reply(msg)
                self.order.append(msg.get("id"))
                self._cond.notify_all()

    # Log lines are written before a call's reply, so whoever reads them after
    # the reply must see them all: every read of the pipe happens under the
    # lock, and stderr_lines() drains what is left before it answers.
    def _drain_err(self):
        """Reads what the pipe holds now; False at end of file. Lock held."""
        fd = self.proc.stderr.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                return True
            if not chunk:
                if self._err_buf:
                    self._stderr.append(self._err_buf.decode("utf-8", "replace"))
                    self._err_buf = b""
                return False
            self._err_buf += chunk
            *done, self._err_buf = self._err_buf.split(b"\n")
            self._stderr.extend(line.decode("utf-8", "replace") for line in done)

    def _read_err(self):
        fd = self.proc.stderr.fileno()
        while True:
            try:
                select.select([fd], [], [], 0.1)
            except (OSError, ValueError):
                return  # closed by cleanup()
            with self._cond:
                if self._err_eof or not self._drain_err():
                    self._err_eof = True
                    return

    def stderr_lines(self):
        with self._cond:
            if not self._err_eof and not self._drain_err():
                self._err_eof = True
            return list(self._stderr)

    def log_lines(self, prefix="[qv] "):
        return [l for l in self.stderr_lines() if l.startswith(prefix)]

    def send_raw(self, line):
        self.proc.stdin.write(line if isinstance(line, bytes) else line.encode("utf-8"))
        if not line.endswith(b"\n" if isinstance(line, bytes) else "\n"):
            self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def send(self, cmd, args=None, call_id=None):
        with self._lock:
            if call_id is None:
                self._next += 1
                call_id = self._next
        msg = {"id": call_id, "cmd": cmd}
        if args is not None:
            msg["args"] = args
        self.send_raw(json.dumps(msg))
        return call_id

    def wait(self, call_id, timeout=60, progress=None):
        """The reply to a call, waiting up to `timeout` seconds. With `progress`
        (a function giving something that changes while the call does its
        work, such as the number of service queries it made), the time limit
        counts from the last change instead: a call that makes a fixed number
        of slow steps (a process start each, seconds apiece on a loaded
        machine) may take as long as they take, and one that stalls still
        fails."""
        key = json.dumps(call_id)
        deadline = time.monotonic() + timeout
        seen = progress() if progress else None
        with self._cond:
            while key not in self._replies:
                if progress:
                    now = progress()
                    if now != seen:
                        seen = now
                        deadline = time.monotonic() + timeout
                left = deadline - time.monotonic()
                if left <= 0:
                    quiet = " with no progress" if progress else ""
                    raise TimeoutError(f"no reply to call {call_id!r} within {timeout}s{quiet}")
                if not self._out_thread.is_alive():
                    # Every reply it wrote is in: no use waiting for more.
                    raise RuntimeError(f"no reply to call {call_id!r}: the bridge ended"
                                       f" (exit {self.proc.poll()}); it wrote: {self._stderr[-5:]!r}")
                self._cond.wait(min(left, 0.5))
            return self._replies.pop(key)

    def call(self, cmd, args=None, timeout=60, progress=None):
        return self.wait(self.send(cmd, args), timeout, progress)

    def close(self, timeout=60):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        code = self.proc.wait(timeout)
        self._out_thread.join(5)
        self._err_thread.join(5)
        return code

    def cleanup(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._err_thread.join(5)
        for s in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if s:
                s.close()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class DevService:
    """build/qv-devservice on free ports."""

    def __init__(self, exit_delay_ms=0, extra=()):
        self.proc = subprocess.Popen(
            [binary("qv-devservice"), "--port", "0", "--geo-port", "0", "--exit-delay-ms", str(exit_delay_ms), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("qv-devservice did not start")
        ports = json.loads(line)
        self.api = ports["api"]
        self.geo = ports["geo"]

    def request(self, method, path, token=None, body=None):
        import urllib.request
        import urllib.error
        data = None
        headers = {}
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.api + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Recorded:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body

    def __repr__(self):
        return f"{self.method} {self.path}"


class _RoomyServer(http.server.ThreadingHTTPServer):
    # Bursts of hundreds of calls must queue, not be turned away.
    request_queue_size = 1024
    daemon_threads = True


class ScriptedServer:
    """A local HTTP server whose answer is chosen per test.

    `answer(req)` gives (status, body_bytes[, headers]), raw bytes to send as
    they are, or one of the strings "hang" (never answer), "drop" (close the
    connection without a word) and "reset" (abort it with a reset).
    A header "X-Test-Stall-Body" in the answer sends the head and then stalls."""

    def __init__(self, answer):
        self.answer = answer
        self.requests = []
        self._stop = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _handle(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                req = Recorded(self.command, self.path, dict(self.headers.items()), body)
                outer.requests.append(req)
                result = outer.answer(req)
                if result == "hang":
                    outer._stop.wait(30)
                    self.close_connection = True
                    return
                if result == "drop":
                    self.close_connection = True
                    return
                if result == "reset":
                    # Linger 0: closing sends a reset instead of an orderly end.
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close_connection = True
                    return
                if isinstance(result, bytes):
                    self.wfile.write(result)  # raw bytes, HTTP or not
                    self.wfile.flush()
                    self.close_connection = True
                    return
                status, payload = result[0], result[1]
                headers = result[2] if len(result) > 2 else {"Content-Type": "application/json"}
                declared = headers.pop("Content-Length", None) if isinstance(headers, dict) else None
                stall = bool(headers.pop("X-Test-Stall-Body", None)) if isinstance(headers, dict) else False
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(declared if declared is not None else len(payload)))
                self.send_header("Connection", "close")
                self.end_headers()
                if stall:
                    # The head goes out, the promised body never comes.
                    self.wfile.flush()
                    outer._stop.wait(30)
                    self.close_connection = True
                    return
                self.wfile.write(payload)
                self.wfile.flush()
                self.close_connection = True

            do_GET = do_POST = do_PUT = do_DELETE = _handle

        self.server = _RoomyServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self.server.shutdown()
        self.server.server_close()


class ConnectProxy:
    """An HTTPS proxy that answers every tunnel request (CONNECT) with `status`
    itself and then closes the connection: the service behind it is never
    reached. Records the request lines it got."""

    REASONS = {200: "Connection established", 407: "Proxy Authentication Required", 502: "Bad Gateway"}

    def __init__(self, status):
        self.status = status
        self.requests = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.url = f"http://127.0.0.1:{self._sock.getsockname()[1]}"
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                self.requests.append(head.split(b"\r\n", 1)[0].decode("latin-1"))
                extra = "Proxy-Authenticate: Basic realm=\"proxy\"\r\n" if self.status == 407 else ""
                body = "" if self.status == 200 else '{"error": "from the proxy"}'
                length = "" if self.status == 200 else f"Content-Length: {len(body)}\r\n"
                conn.sendall(f"HTTP/1.1 {self.status} {self.REASONS[self.status]}\r\n{extra}{length}\r\n{body}".encode())

    def stop(self):
        self._sock.close()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_session(bridge, text):
    os.makedirs(bridge.config_dir, exist_ok=True)
    with open(bridge.session_file, "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
