"""The Windows stand-ins for sc.exe and powershell.exe (built from
tests/windows/*.cpp, run under wine) against the Linux ones in tests/fixtures:
from the same state, each run must print the same, exit the same (a POSIX
exit status keeps only the low byte) and leave the same state files, byte
for byte once the two forms of the same path are matched up."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
STAND_INS = os.environ.get("QV_STAND_INS", "")
WINE_RUN = os.environ.get("QV_WINE_RUN", os.path.join(SOURCE_DIR, "cmake", "wine-run"))

SERVICE = "WireGuardTunnel$quarvelin-vpn"


def windows_path(path):
    """The same file as wine's Z: drive names it."""
    return "Z:" + path.replace("/", "\\")


def remove_script(program, *args):
    listed = ",".join("'" + a.replace("'", "''") + "'" for a in (args or ("/removetunnelservice", "quarvelin-vpn")))
    return (f"$p = Start-Process -FilePath '{program}' -ArgumentList {listed}"
            " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode")


def install_script(program, conf):
    return (f"$p = Start-Process -FilePath 'cmd.exe' -ArgumentList '/s /c \"\"{program}\" /installtunnelservice"
            f" \"{conf}\" && sc.exe config {SERVICE} start= demand\"'"
            " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode")


class Side:
    """One machine: a state folder, a configuration and a WireGuard program,
    named as this side's programs name files."""

    def __init__(self, root, name, to_own):
        self.root = os.path.join(root, name)
        self.scm = os.path.join(self.root, "scm")
        os.makedirs(self.scm)
        self.to_own = to_own
        self.conf_file = os.path.join(self.root, "quarvelin-vpn.conf")
        self.wireguard_file = os.path.join(self.root, "wireguard.exe")
        self.conf = to_own(self.conf_file)
        self.wireguard = to_own(self.wireguard_file)

    def setup(self, service, modes, conf_bytes, wireguard):
        if service is not None:
            with open(os.path.join(self.scm, "service.json"), "w") as f:
                json.dump({"name": SERVICE, "state": service, "conf_path": self.conf}, f)
        if modes is not None:
            with open(os.path.join(self.scm, "modes.json"), "w") as f:
                json.dump(modes, f)
        if conf_bytes is not None:
            with open(self.conf_file, "wb") as f:
                f.write(conf_bytes)
        if wireguard:
            open(self.wireguard_file, "wb").close()

    def files(self):
        found = {}
        for name in ("calls.jsonl", "service.json"):
            try:
                with open(os.path.join(self.scm, name), "rb") as f:
                    found[name] = f.read()
            except FileNotFoundError:
                found[name] = None
        return found


def as_linux(data, windows, linux):
    """The Windows side's bytes with its paths written as the Linux side's."""
    if data is None:
        return None
    for w, l in zip(windows, linux):
        data = data.replace(json.dumps(w)[1:-1].encode(), json.dumps(l)[1:-1].encode())
    return data


class StandIns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not STAND_INS or not os.path.isfile(os.path.join(STAND_INS, "sc.exe")):
            raise unittest.SkipTest("QV_STAND_INS does not hold the built stand-ins")

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qv-stand-ins-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def run_both(self, program, argv_for, service=None, modes=None, conf_bytes=b"[Interface]\n", wireguard=True):
        """Runs the Linux fake and the Windows stand-in from the same state;
        `argv_for(side)` gives the arguments with that side's paths."""
        linux = Side(self.root, "linux", lambda p: p)
        win = Side(self.root, "windows", windows_path)
        for side in (linux, win):
            side.setup(service, modes, conf_bytes, wireguard)
        env = {k: v for k, v in os.environ.items()}
        ran = {}
        for side, command in ((linux, [os.path.join(FIXTURES, program)]),
                              (win, [WINE_RUN, os.path.join(STAND_INS, program + ".exe")])):
            side_env = dict(env, QV_FAKE_SCM_DIR=side.to_own(side.scm))
            p = subprocess.run(command + argv_for(side), env=side_env, capture_output=True, timeout=120)
            ran[side] = p
        paths = ([win.conf, win.wireguard, win.to_own(win.root)], [linux.conf, linux.wireguard, linux.root])
        lp, wp = ran[linux], ran[win]
        self.assertEqual(as_linux(wp.stdout, *paths), lp.stdout)
        self.assertEqual(as_linux(wp.stderr, *paths), lp.stderr)
        self.assertEqual(wp.returncode, lp.returncode)
        lf, wf = linux.files(), win.files()
        for name in lf:
            self.assertEqual(as_linux(wf[name], *paths), lf[name], name)
        return lp, lf

    def test_sc(self):
        conf_lengths = [b"[Interface]\n", b"[Interface]\nA", b"[Interface]\nAB"]  # every Base64 padding
        cases = [
            # (what, argv, service, modes, conf bytes, exit code on Linux)
            ("query, no service", ["query", SERVICE], None, None, conf_lengths[0], 1060 % 256),
            ("query, running", ["query", SERVICE], "RUNNING", None, conf_lengths[0], 0),
            ("query, note and exit", ["query", SERVICE], "STOPPED", {"query_note": "note\n", "query_exit": 3},
             conf_lengths[0], 3),
            ("query flood", ["query", SERVICE], "RUNNING", {"query_flood": 200000}, conf_lengths[0], 0),
            ("stop, running", ["stop", SERVICE], "RUNNING", None, conf_lengths[0], 0),
            ("stop, stopped", ["stop", SERVICE], "STOPPED", None, conf_lengths[0], 1062 % 256),
            ("stop refused", ["stop", SERVICE], "RUNNING", {"stop_refused": True}, conf_lengths[0], 5),
            ("start", ["start", SERVICE], "STOPPED", None, conf_lengths[0], 0),
            ("start, pad one", ["start", SERVICE], "STOPPED", None, conf_lengths[1], 0),
            ("start, pad two", ["start", SERVICE], "STOPPED", None, conf_lengths[2], 0),
            ("start, no conf", ["start", SERVICE], "STOPPED", None, None, 0),
            ("start, never running", ["start", SERVICE], "STOPPED", {"never_running": 1}, conf_lengths[0], 0),
            ("start refused", ["start", SERVICE], "STOPPED", {"start_refused": True}, conf_lengths[0], 5),
            ("start, running", ["start", SERVICE], "RUNNING", None, conf_lengths[0], 1056 % 256),
            ("other service", ["query", SERVICE + "\u00e9\U0001F600"], "RUNNING", None, conf_lengths[0], 1060 % 256),
            ("unsupported", ["pause", SERVICE], "RUNNING", None, conf_lengths[0], 87),
            ("too many", ["query", SERVICE, "x"], "RUNNING", None, conf_lengths[0], 87),
        ]
        for what, argv, service, modes, conf, code in cases:
            with self.subTest(what):
                self.setUp()
                p, files = self.run_both("sc", lambda side, argv=argv: argv, service, modes, conf)
                self.assertEqual(p.returncode, code)
                self.assertIsNotNone(files["calls.jsonl"])

    def test_powershell(self):
        head = ["-NoProfile", "-NonInteractive", "-Command"]
        cases = [
            # (what, argv for a side, service, modes, wireguard present, exit code on Linux)
            ("remove", lambda s: head + [remove_script(s.wireguard)], "RUNNING", None, True, 0),
            ("remove, none", lambda s: head + [remove_script(s.wireguard)], None, None, True, 1),
            ("remove, none, exit", lambda s: head + [remove_script(s.wireguard)], None,
             {"remove_missing_exit": 1060}, True, 1060 % 256),
            ("remove keeps", lambda s: head + [remove_script(s.wireguard)], "RUNNING",
             {"remove_keeps_service": True}, True, 0),
            ("declined", lambda s: head + [remove_script(s.wireguard)], "RUNNING", {"decline": True}, True, 1),
            ("no wireguard", lambda s: head + [remove_script(s.wireguard)], "RUNNING", None, False, 1),
            ("odd arguments", lambda s: head + [remove_script(s.wireguard, "/removetunnelservice", "a b", "it's")],
             "RUNNING", None, True, 2),
            ("install", lambda s: head + [install_script(s.wireguard, s.conf)], None, None, True, 0),
            ("install, never running", lambda s: head + [install_script(s.wireguard, s.conf)], None,
             {"never_running": True}, True, 0),
            ("install fails", lambda s: head + [install_script(s.wireguard, s.conf)], None,
             {"install_exit": 1603, "install_stderr": "no driver\n"}, True, 1603 % 256),
            ("install, no wireguard", lambda s: head + [install_script(s.wireguard, s.conf)], None, None, False, 1),
            ("unknown script", lambda s: head + ["Get-Service"], None, None, True, 2),
            ("unknown command line", lambda s: ["-Command", "x"], None, None, True, 2),
        ]
        for what, argv_for, service, modes, wireguard, code in cases:
            with self.subTest(what):
                self.setUp()
                p, files = self.run_both("powershell", argv_for, service, modes, b"[Interface]\nK\n", wireguard)
                self.assertEqual(p.returncode, code)

    def test_installed_service_reads_the_configuration(self):
        # The cases above compare the two; this pins what both must say.
        _, files = self.run_both("powershell", lambda s: ["-NoProfile", "-NonInteractive", "-Command",
                                                          install_script(s.wireguard, s.conf)],
                                 conf_bytes=b"[Interface]\nPrivateKey = k\n")
        service = json.loads(files["service.json"])
        self.assertEqual(service["state"], "RUNNING")
        self.assertEqual(service["start"], "demand")
        self.assertEqual(base64.b64decode(service["loaded_conf"]), b"[Interface]\nPrivateKey = k\n")

    def test_stop_can_take_the_program_away(self):
        # The Linux fake deletes itself; here a copy of the stand-in in a
        # folder of its own must be gone from that name after the stop.
        folder = os.path.join(self.root, "bin")
        os.makedirs(folder)
        copy = os.path.join(folder, "sc.exe")
        shutil.copy(os.path.join(STAND_INS, "sc.exe"), copy)
        side = Side(self.root, "windows", windows_path)
        side.setup("RUNNING", {"vanish_after_stop": True}, b"x", True)
        p = subprocess.run([WINE_RUN, copy, "stop", SERVICE], capture_output=True, timeout=120,
                           env=dict(os.environ, QV_FAKE_SCM_DIR=windows_path(side.scm)))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(copy))


if __name__ == "__main__":
    unittest.main()
