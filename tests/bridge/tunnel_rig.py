"""A machine for tunnel tests: a temp folder with a simulated service manager
(the fake `sc` and `powershell` of tests/fixtures), a stand-in WireGuard
program file, a configuration path whose folder does not exist yet, and a
qv-bridge started with all of it.

The Windows bridge gets the Windows stand-ins (QV_STAND_INS) instead, beside
a copy of itself in the rig's folder: Windows looks there before anywhere
else, and wine has an sc.exe of its own on the system path."""

import base64
import json
import os
import shutil
import tempfile
import time
import urllib.parse
import urllib.request

from harness import SOURCE_DIR, WINDOWS, Bridge, DevService, binary, bridge_path

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
STAND_INS = os.environ.get("QV_STAND_INS", "")
SERVICE = "WireGuardTunnel$quarvelin-vpn"
TUNNEL = "quarvelin-vpn"


def query(): return {"program": "sc", "argv": ["query", SERVICE]}
def stop(): return {"program": "sc", "argv": ["stop", SERVICE]}
def start(): return {"program": "sc", "argv": ["start", SERVICE]}


def remove(program):
    script = (f"$p = Start-Process -FilePath '{program}' -ArgumentList '/removetunnelservice','quarvelin-vpn'"
              " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode")
    return {"program": "powershell", "argv": ["-NoProfile", "-NonInteractive", "-Command", script]}


def install(program, conf):
    script = (f"$p = Start-Process -FilePath 'cmd.exe' -ArgumentList '/s /c \"\"{program}\" /installtunnelservice"
              f" \"{conf}\" && sc.exe config WireGuardTunnel$quarvelin-vpn start= demand\"'"
              " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode")
    return {"program": "powershell", "argv": ["-NoProfile", "-NonInteractive", "-Command", script]}


def folded(text):
    return " ".join(text.split())


class TunnelRig:
    """`fakes` names the fake programs put on PATH; `wireguard=False` leaves
    the WireGuard program missing."""

    def __init__(self, fakes=("sc", "powershell"), wireguard=True, service=None, modes=None):
        self.root = tempfile.mkdtemp(prefix="qv-tunnel-")
        self.scm = os.path.join(self.root, "scm")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.scm)
        os.mkdir(self.bin)
        self.program = None
        if WINDOWS:
            self.program = os.path.join(self.bin, "qv-bridge.exe")
            shutil.copyfile(binary("qv-bridge"), self.program)
            for name in fakes:
                shutil.copyfile(os.path.join(STAND_INS, name + ".exe"), os.path.join(self.bin, name + ".exe"))
        else:
            for name in fakes:
                os.symlink(os.path.join(FIXTURES, name), os.path.join(self.bin, name))
        self.wireguard = os.path.join(self.root, "Program Files", "WireGuard", "wireguard.exe")
        if wireguard:
            os.makedirs(os.path.dirname(self.wireguard))
            open(self.wireguard, "wb").close()
        self.conf_dir = os.path.join(self.root, "ProgramData", "quarvelin-vpn")
        self.conf = os.path.join(self.conf_dir, "quarvelin-vpn.conf")
        if service:
            self.set_service(service)
        if modes:
            self.set_modes(modes)
        self.bridge = None

    def start_bridge(self, extra_args=()):
        # Only the fakes' folder on PATH: nothing else named sc or powershell can
        # answer. (A Windows bridge finds its stand-ins beside itself.)
        self.bridge = Bridge(args=["--tunnel-driver", "windows-service", "--wireguard-program", bridge_path(self.wireguard),
                                   "--tunnel-conf", bridge_path(self.conf), *extra_args],
                             env={"QV_FAKE_SCM_DIR": bridge_path(self.scm), **({} if WINDOWS else {"PATH": self.bin})},
                             program=self.program)
        return self.bridge

    def set_service(self, state):
        """An installed tunnel service in `state`, reading our configuration path."""
        with open(os.path.join(self.scm, "service.json"), "w") as f:
            json.dump({"name": SERVICE, "state": state, "conf_path": bridge_path(self.conf)}, f)

    def set_modes(self, modes):
        with open(os.path.join(self.scm, "modes.json"), "w") as f:
            json.dump(modes, f)

    def service(self):
        try:
            with open(os.path.join(self.scm, "service.json")) as f:
                s = json.load(f)
        except FileNotFoundError:
            return None
        if s.get("loaded_conf") is not None:
            s["loaded_conf"] = base64.b64decode(s["loaded_conf"])
        return s

    def calls(self):
        try:
            with open(os.path.join(self.scm, "calls.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def take_calls(self):
        """The runs made since the last take."""
        calls = self.calls()
        seen = getattr(self, "_seen", 0)
        self._seen = len(calls)
        return calls[seen:]

    def take_logs(self, at_least=0):
        """The log lines (without "[qv] ") written since the last take. Standard
        error is read on its own thread, so give it a moment to catch up."""
        seen = getattr(self, "_seen_logs", 0)
        deadline = time.monotonic() + 5
        while len(self.bridge.log_lines()) - seen < at_least and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.05)
        lines = self.bridge.log_lines()
        self._seen_logs = len(lines)
        return [l[len("[qv] "):] for l in lines[seen:]]

    def conf_bytes(self):
        with open(self.conf, "rb") as f:
            return f.read()

    def remove_call(self): return remove(bridge_path(self.wireguard))
    def install_call(self): return install(bridge_path(self.wireguard), bridge_path(self.conf))

    def close(self):
        code = None
        if self.bridge:
            code = self.bridge.close()
            self.bridge.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)
        return code


class DevAccount:
    """qv-devservice with the demo account signed in, for making profiles and
    reading what their configuration download gives."""

    def __init__(self):
        self.dev = DevService()
        status, body = self.dev.request("POST", "/api/login", body={"username": "demo", "password": "demo"})
        assert status == 200, body
        self.token = body["token"]

    def create_profile(self, name):
        status, body = self.dev.request("POST", "/api/profiles", token=self.token, body={"name": name})
        assert status == 201, body
        return body["name"]

    def conf(self, name):
        req = urllib.request.Request(
            self.dev.api + "/api/my/devices/" + urllib.parse.quote(name, safe="") + "/wireguard",
            headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def sign_in(self, bridge):
        r = bridge.call("api_login", {"apiBase": self.dev.api, "username": "demo", "password": "demo"})
        assert r.ok, r

    def stop(self):
        self.dev.stop()
