"""The Windows setup program under wine, in a wine prefix of its own.

A silent install puts the program, its licence, its Start-menu shortcut and
its Uninstall entry in place. A silent uninstall, started as the Uninstall
entry says, runs the program's clean-up first: it signs out at the local
service and stops the tunnel service (through the sc stand-in put beside the
program, where Windows looks first), deletes the saved sign-in, and then
nothing of the install is left."""

import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "window"))
from harness import DevService, closed_port_base  # noqa: E402  (the Linux service, logging its requests)

SETUP = os.environ.get("QV_SETUP", "")
SETUP_FILES = os.environ.get("QV_SETUP_FILES", "")
VERSION = os.environ.get("QV_VERSION", "")
WINE_RUN = os.environ.get("QV_WINE_RUN", os.path.join(SOURCE_DIR, "cmake", "wine-run"))
BRIDGE = os.environ.get("QV_WINDOWS_BRIDGE", "")
STAND_INS = os.environ.get("QV_STAND_INS", "")

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\me.quarvelin.vpn"
SERVICE = "WireGuardTunnel$quarvelin-vpn"
INSTALLED = {"quarvelin-vpn.exe", "WebView2Loader.dll", "LICENSE.txt", "uninstall.exe"}
# Long enough for what an uninstall waits for: the clean-up's two requests
# may each take the client's 120-second limit when a service hangs.
WAIT_FOR_PROGRAMS = 2 * 120 + 120
# A setup program, a bridge or a registry query under wine: the program's
# own start under load, nothing that waits on the network.
WINE_WAIT = 300


def windows_path(path):
    """A Linux file as wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, env=None, check=True, input=None):
    """Runs a program under wine and waits for it. Its output goes to files,
    not pipes: a program that wine starts on the way (its desktop) keeps the
    output it was given open, and reading a pipe to its end would wait for it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([WINE_RUN, *args], env=env, input=input, stdout=out, stderr=err, timeout=WINE_WAIT)
        out.seek(0)
        err.seek(0)
        p.stdout, p.stderr = out.read(), err.read()
    if check and p.returncode != 0:
        raise AssertionError(f"{args!r} exited {p.returncode}: {p.stderr.decode(errors='replace')}")
    return p


def registry_values(key):
    """The values of a key of the 64-bit registry, or None without the key."""
    p = wine("reg", "query", key, "/reg:64", check=False)
    if p.returncode != 0:
        return None
    values = {}
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
        if m:
            name, kind, data = m.groups()
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
    return values


def shortcut(path):
    """A shell link's target, working folder and icon (the format of
    Microsoft's [MS-SHLLINK]: header, item list, link info, then strings)."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # an item list: skipped
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # link info with the local path
        local_at = struct.unpack_from("<I", data, at + 16)[0]
        target = data[at + local_at:data.index(b"\0", at + local_at)].decode("latin-1")
        at += struct.unpack_from("<I", data, at)[0]
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            unit = 2 if flags & 0x80 else 1
            # Wine counts the closing nul too.
            text = data[at + 2:at + 2 + count * unit].decode("utf-16-le" if unit == 2 else "latin-1")
            strings[name] = text.rstrip("\0")
            at += 2 + count * unit
    return target, strings.get("folder"), strings.get("icon"), strings.get("arguments") or None


class Reaper:
    """Collects what the programs under test leave running. NSIS's
    uninstaller copies itself to the temporary folder, starts the copy and
    exits; wine starts each program detached from the one that started it.
    As a subreaper this process becomes the parent of all of them, so it can
    wait for the copy to end and end by pid whatever a failed test left."""

    PR_SET_CHILD_SUBREAPER = 36

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(self.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    @staticmethod
    def children():
        """{pid: program name} of this process's children, ended or not."""
        me, found = os.getpid(), {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            name, _, rest = stat.partition(b" (")[2].rpartition(b")")
            if int(rest.split()[1]) == me:
                found[int(entry)] = name.decode("utf-8", "replace")
        return found

    @staticmethod
    def wait(pid, seconds):
        """The pid's exit code once it has ended, or None when it still runs."""
        deadline = time.monotonic() + seconds
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def end(self, pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass

    def reap(self):
        """Collects the children that have ended (wine's own helpers among them)."""
        while True:
            try:
                done, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if not done:
                return


def requires_setup():
    missing = [name for name, value in (("QV_SETUP", SETUP), ("QV_WINDOWS_BRIDGE", BRIDGE), ("QV_STAND_INS", STAND_INS))
               if not value]
    if missing or not os.path.isfile(SETUP):
        raise unittest.SkipTest(f"no setup program to test ({', '.join(missing) or SETUP + ' is missing'});"
                                " scripts/test-windows builds it")


class SetupProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        requires_setup()
        # A machine of its own: the tests install into Program Files and the
        # registry, and use the user's own folders as the program does.
        cls.prefix = tempfile.mkdtemp(prefix="qv-setup-wine-")
        os.environ["WINEPREFIX"] = cls.prefix
        try:
            # Its wine server and background programs first, before this
            # process becomes their parent.
            subprocess.run([WINE_RUN], check=True, timeout=WINE_WAIT)
            cls.reaper = Reaper()
            folders = wine("cmd", "/c", "echo", "%ProgramFiles%;%ProgramData%;%APPDATA%;%LOCALAPPDATA%")
            cls.program_files, program_data, cls.roaming, cls.local = \
                folders.stdout.decode().strip().split(";")
            cls.start_menu = program_data + r"\Microsoft\Windows\Start Menu\Programs"
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINE_RUN, "--stop"], timeout=WINE_WAIT)
        if hasattr(cls, "reaper"):
            cls.reaper.end(cls.reaper.children())
        shutil.rmtree(cls.prefix, ignore_errors=True)
        if os.path.exists(cls.prefix + ".lock"):
            os.unlink(cls.prefix + ".lock")
        os.environ.pop("WINEPREFIX", None)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qv-setup-test-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.addCleanup(self.forget_install)
        self.started = set(self.reaper.children())

    def forget_install(self):
        """Whatever a failed test left of an install goes, so the next test
        starts from a machine without one; and so do the programs it left."""
        self.reaper.end(pid for pid in self.reaper.children() if pid not in self.started)
        self.reaper.reap()
        wine("reg", "delete", UNINSTALL_KEY, "/reg:64", "/f", check=False)
        for folder in (self.default_folder, r"C:\Apps\Quarvelin VPN", self.roaming + r"\quarvelin-vpn",
                       self.local + r"\me.quarvelin.vpn"):
            shutil.rmtree(self.unix(folder), ignore_errors=True)
        link = self.unix(self.start_menu + r"\Quarvelin VPN.lnk")
        if os.path.exists(link):
            os.unlink(link)

    # -- the machine, as Linux sees it -----------------------------------

    @property
    def default_folder(self):
        return self.program_files + r"\Quarvelin VPN"

    def unix(self, path):
        """A C: path of the prefix as a Linux path."""
        drive, rest = path.split(":", 1)
        self.assertEqual(drive.upper(), "C", path)
        return os.path.join(self.prefix, "drive_c", *[part for part in rest.split("\\") if part])

    @property
    def session_file(self):
        return self.unix(self.roaming + r"\quarvelin-vpn\session.json")

    # -- what the user does ----------------------------------------------

    def run_to_the_end(self, *command, env=None):
        """Runs a program under wine and waits for it and for every program it
        started: an uninstaller runs a copy of itself from the temporary
        folder, which starts the clean-up, which starts sc. Wine starts each
        program detached, so all of them are this process's children now.
        Wine's desktop is left to end with its last window. The exit code is
        the first program's."""
        before = set(self.reaper.children())
        run = wine(*command, env=env, check=False)
        deadline = time.monotonic() + WAIT_FOR_PROGRAMS
        for pid, name in self.reaper.children().items():
            if pid not in before and name != "explorer.exe":
                code = self.reaper.wait(pid, max(0.0, deadline - time.monotonic()))
                self.assertIsNotNone(code, f"{name}, started by {command[0]}, did not end within {WAIT_FOR_PROGRAMS} s")
        self.reaper.reap()
        return run

    def install(self, folder=None):
        if folder is None:
            run = self.run_to_the_end(SETUP, "/S")
        else:
            # "/D=" comes last and unquoted, spaces and all, as an
            # administrator types it; wine would quote an argument with
            # spaces, so cmd gets it in pieces and passes the line on.
            setup = os.path.join(self.scratch, "setup.exe")
            shutil.copyfile(SETUP, setup)
            run = self.run_to_the_end("cmd", "/c", windows_path(setup), "/S", *f"/D={folder}".split(" "))
        self.assertEqual(run.returncode, 0, "the setup program failed")

    def uninstall(self, *extra, env=None):
        """Runs the uninstaller as the Uninstall entry's QuietUninstallString
        says."""
        entry = registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no Uninstall entry to uninstall with")
        quoted = re.fullmatch(r'"([^"]+)"(.*)', entry["QuietUninstallString"])
        self.assertIsNotNone(quoted, entry["QuietUninstallString"])
        run = self.run_to_the_end(quoted.group(1), *quoted.group(2).split(), *extra, env=env)
        self.assertEqual(run.returncode, 0, "the uninstaller failed")

    def sign_in(self, service):
        """Signs in with the Windows build's bridge, which keeps the session
        where the program does."""
        login = {"id": 1, "cmd": "api_login",
                 "args": {"apiBase": service.api, "username": "demo", "password": "demo"}}
        p = wine(BRIDGE, input=(json.dumps(login) + "\n").encode(), check=False)
        replies = [json.loads(line) for line in p.stdout.decode().splitlines()]
        self.assertEqual(replies, [{"id": 1, "ok": "demo"}], p.stderr.decode(errors="replace"))
        with open(self.session_file) as f:
            return json.load(f)["token"]

    def start_running(self, program):
        """Starts `program` (the bridge under another name) and returns once
        it answers: it then runs until its input ends."""
        p = subprocess.Popen([WINE_RUN, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_running, p)
        p.stdin.write(b'{"id": 1, "cmd": "no_such_command"}\n')
        p.stdin.flush()
        self.assertTrue(p.stdout.readline().startswith(b'{"id":1,"err"'), f"{program} did not start")
        return p

    @staticmethod
    def stop_running(p):
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stdin.close()
        p.stdout.close()

    def tunnel_service(self, state="RUNNING"):
        """The sc stand-in beside the installed program, and a tunnel service
        in `state`. The stand-in moves itself away once it has stopped the
        service, as an uninstalled machine would have no such program."""
        scm = os.path.join(self.scratch, "scm")
        os.makedirs(scm)
        with open(os.path.join(scm, "service.json"), "w") as f:
            json.dump({"name": SERVICE, "state": state,
                       "conf_path": r"C:\ProgramData\quarvelin-vpn\quarvelin-vpn.conf"}, f)
        with open(os.path.join(scm, "modes.json"), "w") as f:
            json.dump({"vanish_after_stop": True}, f)
        shutil.copyfile(os.path.join(STAND_INS, "sc.exe"), self.unix(self.default_folder + r"\sc.exe"))
        return scm, dict(os.environ, QV_FAKE_SCM_DIR=windows_path(scm))

    def user_settings(self):
        """What the web view keeps for the page in the user's local folder."""
        folder = self.unix(self.local + r"\me.quarvelin.vpn\EBWebView\Default\Local Storage")
        os.makedirs(folder)
        with open(os.path.join(folder, "qv_city"), "w") as f:
            f.write("Vienna")
        return self.unix(self.local + r"\me.quarvelin.vpn")

    # -- checks ------------------------------------------------------------

    def assert_installed(self, folder):
        where = self.unix(folder)
        self.assertEqual(set(os.listdir(where)), INSTALLED)
        for name in ("quarvelin-vpn.exe", "WebView2Loader.dll"):
            with open(os.path.join(where, name), "rb") as got, open(os.path.join(SETUP_FILES, name), "rb") as built:
                self.assertTrue(got.read() == built.read(), f"{name} is not the one of the build")
        program = folder + r"\quarvelin-vpn.exe"
        uninstaller = folder + r"\uninstall.exe"
        target, working, icon, arguments = shortcut(self.unix(self.start_menu + r"\Quarvelin VPN.lnk"))
        self.assertEqual((target, working, icon, arguments), (program, folder, program, None))

        entry = registry_values(UNINSTALL_KEY)
        size = entry.pop("EstimatedSize", None)
        self.assertEqual(entry, {
            "DisplayName": "Quarvelin VPN",
            "DisplayVersion": VERSION,
            "Publisher": "quarvelin",
            "DisplayIcon": program + ",0",
            "InstallLocation": folder,
            "UninstallString": f'"{uninstaller}"',
            "QuietUninstallString": f'"{uninstaller}" /S',
            "NoModify": 1,
            "NoRepair": 1,
        })
        # In KiB, each file rounded up or down.
        on_disk = sum(os.path.getsize(os.path.join(where, name)) for name in INSTALLED) / 1024
        self.assertIsNotNone(size, "no EstimatedSize")
        self.assertLessEqual(abs(size - on_disk), len(INSTALLED), f"EstimatedSize {size} KiB, {on_disk:.0f} KiB on disk")

    def assert_nothing_left(self, folder):
        self.assertFalse(os.path.exists(self.unix(folder)),
                         f"{folder} is still there: {os.listdir(self.unix(folder)) if os.path.isdir(self.unix(folder)) else ''}")
        self.assertFalse(os.path.exists(self.unix(self.start_menu + r"\Quarvelin VPN.lnk")), "the shortcut is left")
        self.assertIsNone(registry_values(UNINSTALL_KEY), "the Uninstall entry is left")
        self.assertFalse(os.path.exists(self.session_file), "the saved sign-in is left")

    # -- the tests -----------------------------------------------------------

    def test_install_sign_in_and_uninstall(self):
        service = DevService()
        self.addCleanup(service.close)

        self.install()
        self.assert_installed(self.default_folder)
        token = self.sign_in(service)
        signed_in = len(service.requests())
        settings = self.user_settings()
        scm, env = self.tunnel_service()

        self.uninstall(env=env)

        self.assertCountEqual(service.requests_after(signed_in, 2), ["POST /api/disconnect 200", "POST /api/logout 200"])
        self.assertEqual(service.status_of("GET", "/api/me", token), 401, "the token must be revoked at the service")
        with open(os.path.join(scm, "calls.jsonl")) as f:
            self.assertEqual([json.loads(line) for line in f], [{"program": "sc", "argv": ["stop", SERVICE]}])
        with open(os.path.join(scm, "service.json")) as f:
            self.assertEqual(json.load(f)["state"], "STOPPED")
        self.assert_nothing_left(self.default_folder)
        # Not asked to: the user's own settings stay.
        self.assertTrue(os.path.isdir(settings), "the user's settings went without being asked to")

    def test_same_version_twice_into_a_chosen_folder_then_without_settings(self):
        chosen = r"C:\Apps\Quarvelin VPN"
        self.install(chosen)
        self.assert_installed(chosen)
        licence = self.unix(chosen + r"\LICENSE.txt")
        with open(licence, "w") as f:
            f.write("changed since")

        # Again, without a folder: it goes where the first one went, in place.
        self.install()
        self.assert_installed(chosen)
        self.assertFalse(os.path.exists(self.unix(self.default_folder)))
        with open(licence) as f:
            self.assertNotEqual(f.read(), "changed since", "the second install did not replace the files")

        settings = self.user_settings()
        # No session and no tunnel service: the clean-up has nothing to do,
        # wine's own sc finds no such service, and the uninstall goes on.
        self.uninstall("/REMOVESETTINGS")
        self.assert_nothing_left(chosen)
        self.assertFalse(os.path.exists(settings), "the user's settings were asked to go")
        self.assertFalse(os.path.exists(self.unix(self.roaming + r"\quarvelin-vpn")))

    def test_a_running_program_is_closed_first_but_not_a_copy_elsewhere(self):
        # Any program that runs until told will do: the bridge runs until its
        # input ends. What counts is which file it was started from.
        self.install()
        installed = self.default_folder + r"\quarvelin-vpn.exe"
        elsewhere = os.path.join(self.scratch, "quarvelin-vpn.exe")
        shutil.copyfile(BRIDGE, elsewhere)
        other = self.start_running(windows_path(elsewhere))

        for what, run in (("install", lambda: self.install()), ("uninstall", lambda: self.uninstall())):
            with self.subTest(what):
                shutil.copyfile(BRIDGE, self.unix(installed))
                ours = self.start_running(installed)
                run()
                if what == "install":
                    self.assert_installed(self.default_folder)
                else:
                    self.assert_nothing_left(self.default_folder)
                # Setup has waited for it to end.
                try:
                    ours.wait(WINE_WAIT)
                except subprocess.TimeoutExpired:
                    self.fail(f"the {what} left the program running")
                self.assertIsNone(other.poll(), f"the {what} closed a program it did not install")

    def test_uninstall_with_the_service_unreachable(self):
        self.install()
        os.makedirs(os.path.dirname(self.session_file))
        with open(self.session_file, "w") as f:
            json.dump({"base": closed_port_base(), "username": "demo", "token": "tok"}, f)
        scm, env = self.tunnel_service()

        self.uninstall(env=env)

        with open(os.path.join(scm, "service.json")) as f:
            self.assertEqual(json.load(f)["state"], "STOPPED", "the tunnel service was not stopped")
        self.assert_nothing_left(self.default_folder)


if __name__ == "__main__":
    unittest.main()
