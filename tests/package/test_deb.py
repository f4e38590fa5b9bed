"""The Debian package (`cmake --build build --target package`): its control
fields and its files, the metadata it installs, and the program run from
where the package put it: unpacked into a folder of its own, and, as root,
installed with dpkg and purged again.

QV_DEB names a package to check instead of building one."""
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = os.path.abspath(os.environ.get("QV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
SOURCE_DIR = os.path.abspath(os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))

PACKAGE = "quarvelin-vpn"
APP_ID = "me.quarvelin.vpn"
PROGRAM = "usr/bin/quarvelin-vpn"
HELPER = "usr/libexec/quarvelin-vpn/qv-tunnel-helper"
POLICY = f"usr/share/polkit-1/actions/{APP_ID}.policy"
DESKTOP = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
ICONS = [f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in (16, 32, 48, 64, 128, 256)]
# Every file the package must hold, with its mode.
FILES = {PROGRAM: 0o755, HELPER: 0o755, POLICY: 0o644, DESKTOP: 0o644, METAINFO: 0o644,
         **{icon: 0o644 for icon in ICONS}}
POLKIT_AGENTS = {"polkit-1-auth-agent", "policykit-1-gnome", "polkit-kde-agent-1", "lxpolkit", "mate-polkit",
                 "lxqt-policykit"}

NOT_REVOKED = "[qv] cleanup: server session not revoked: "
DONE = "[qv] cleanup: done"

DEB = None


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, **kwargs)


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no CMAKE_PROJECT_VERSION in the build's CMakeCache.txt")


def build_package():
    """The package target's .deb, built now (the first time that builds the
    /usr tree too, unless the build itself is configured for /usr)."""
    arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
    deb = os.path.join(BUILD_DIR, f"{PACKAGE}_{project_version()}_{arch}.deb")
    started = time.time()
    built = run(["cmake", "--build", BUILD_DIR, "--target", "package"])
    if built.returncode != 0:
        tail = "\n".join((built.stdout + built.stderr).splitlines()[-60:])
        raise AssertionError(f"cmake --build {BUILD_DIR} --target package failed:\n{tail}")
    if not os.path.exists(deb) or os.path.getmtime(deb) < started - 1:
        raise AssertionError(f"the package target did not write {deb}:\n{built.stdout[-3000:]}")
    return deb


def setUpModule():
    global DEB
    DEB = os.environ.get("QV_DEB") or build_package()


def control_fields(deb):
    text = run(["dpkg-deb", "-f", deb], check=True).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def relations(value):
    """"a (>= 1), b | c" -> [{"a"}, {"b", "c"}]: the names of each group of alternatives."""
    return [{re.split(r"[\s(:]", alt.strip(), maxsplit=1)[0] for alt in group.split("|")}
            for group in value.split(",") if group.strip()]


def contents(deb):
    """path (without "./") -> (kind and mode string, owner) from dpkg-deb -c."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb], check=True).stdout.splitlines():
        perms, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.split(" -> ")[0]
        entries[name[2:] if name.startswith("./") else name] = (perms, owner)
    return entries


def mode_of(perms):
    bits = 0
    for i, flag in enumerate(perms[1:10]):
        if flag != "-":
            bits |= 1 << (8 - i)
    special = {2: (0o4000, "sS"), 5: (0o2000, "sS"), 8: (0o1000, "tT")}
    for i, (bit, letters) in special.items():
        if perms[1 + i] in letters:
            bits |= bit
            if perms[1 + i].isupper():
                bits &= ~(1 << (8 - i))
    return bits


def closed_port_base():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}"


def uninstall_cleanup(test, command):
    """Runs `command` (the program with --uninstall-cleanup) for a throw-away
    user whose saved session names a service nobody answers for; returns
    its standard error lines."""
    root = tempfile.mkdtemp(prefix="qv-package-")
    test.addCleanup(shutil.rmtree, root, True)
    home, config = os.path.join(root, "home"), os.path.join(root, "config")
    session = os.path.join(config, "quarvelin-vpn", "session.json")
    os.makedirs(home, mode=0o700)
    os.makedirs(os.path.dirname(session), mode=0o700)
    base = closed_port_base()
    with open(session, "w") as f:
        json.dump({"base": base, "token": "tok", "username": "demo"}, f)
    os.chmod(session, 0o600)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "XDG_CONFIG_HOME": config,
           "XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CACHE_HOME": os.path.join(root, "cache"),
           "XDG_RUNTIME_DIR": root, "LANG": "C.UTF-8"}
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    test.assertEqual(done.returncode, 0, done.stderr)
    test.assertEqual(done.stdout, "")
    test.assertFalse(os.path.exists(session), "the clean-up must delete the saved session")
    lines = done.stderr.splitlines()
    test.assertEqual(lines[0], f"{NOT_REVOKED}error sending request for url ({base}/api/logout)", done.stderr)
    test.assertEqual(lines[-1], DONE, done.stderr)
    return lines


def check_policy(test, path):
    actions = ET.parse(path).getroot().findall("action")
    test.assertEqual([a.get("id") for a in actions], [f"{APP_ID}.tunnel"])
    annotations = {a.get("key"): a.text for a in actions[0].findall("annotate")}
    # pkexec matches the program it is asked to run against this path.
    test.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": "/" + HELPER})


class Control(unittest.TestCase):
    def setUp(self):
        self.fields = control_fields(DEB)

    def test_name_version_and_description(self):
        f = self.fields
        self.assertEqual(f["Package"], PACKAGE)
        self.assertEqual(f["Version"], project_version())
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        self.assertEqual(f["Architecture"], arch)
        if not os.environ.get("QV_DEB"):
            self.assertEqual(os.path.basename(DEB), f"{PACKAGE}_{f['Version']}_{arch}.deb")
        self.assertEqual(f["Section"], "net")
        self.assertTrue(f["Maintainer"])
        self.assertTrue(f["Homepage"].startswith("https://"))
        summary, _, extended = f["Description"].partition("\n")
        self.assertTrue(summary and extended.strip(), f["Description"])
        self.assertGreater(int(f["Installed-Size"]), 0)

    def test_one_version_everywhere(self):
        version = self.fields["Version"]
        with open(os.path.join(SOURCE_DIR, "app", "app_identity.h")) as f:
            self.assertIn(f'kProductVersion = "{version}";', f.read())
        releases = ET.parse(os.path.join(SOURCE_DIR, "resources", "linux", f"{APP_ID}.metainfo.xml")) \
            .getroot().find("releases")
        self.assertEqual(releases[0].get("version"), version, "the newest release comes first")

    def test_depends_on_its_libraries_and_wireguard(self):
        depends = relations(self.fields["Depends"])
        names = set().union(*depends)
        # From dpkg-shlibdeps: the program's shared libraries.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libstdc++6"):
            self.assertIn(library, names, self.fields["Depends"])
        self.assertTrue(any(n.startswith("libcurl") for n in names), self.fields["Depends"])
        # Named: what the helper runs.
        self.assertIn({"wireguard-tools"}, depends)
        self.assertIn({"iproute2"}, depends)
        self.assertIn({"nftables"}, depends, "the kill switch is an nftables table")

    def test_recommends_pkexec_and_a_polkit_agent(self):
        recommends = relations(self.fields.get("Recommends", ""))
        self.assertIn({"pkexec"}, recommends)
        self.assertTrue(any(group <= POLKIT_AGENTS for group in recommends), self.fields.get("Recommends"))


class Contents(unittest.TestCase):
    def setUp(self):
        self.entries = contents(DEB)

    def test_every_file_at_its_place_with_its_mode(self):
        for path, mode in FILES.items():
            with self.subTest(path):
                self.assertIn(path, self.entries)
                perms, owner = self.entries[path]
                self.assertEqual(perms[0], "-", "a regular file")
                self.assertEqual(mode_of(perms), mode, perms)
                self.assertEqual(owner, "root/root")

    def test_nothing_outside_usr_nothing_set_id_or_writable_by_others(self):
        for path, (perms, owner) in self.entries.items():
            with self.subTest(path):
                self.assertTrue(path in ("", ".") or path == "usr/" or path.startswith("usr/"), path)
                self.assertFalse(path.startswith("usr/local"), path)
                self.assertEqual(owner, "root/root")
                mode = mode_of(perms)
                self.assertEqual(mode & 0o7000, 0, f"{path}: {perms} (the helper is never set-uid)")
                self.assertEqual(mode & 0o022, 0, f"{path}: {perms}")
                if perms[0] == "d":
                    self.assertEqual(mode, 0o755, path)

    def test_no_test_or_development_programs(self):
        for path in self.entries:
            name = os.path.basename(path.rstrip("/"))
            self.assertNotIn(name, ("qv-bridge", "qv-devservice", "qv-embed", "quarvelin-vpn-testhooks",
                                    "qv-bench-bridge", "x11-window-tool"), path)


class Unpacked(unittest.TestCase):
    """The package's files in a folder of their own (dpkg-deb -x): any user can."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qv-deb-root-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_appstream_metainfo_and_desktop_entry_validate(self):
        checked = run(["appstreamcli", "validate", "--no-net", "--pedantic", self.path(METAINFO)])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        component = ET.parse(self.path(METAINFO)).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), "Quarvelin VPN")
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertTrue(os.path.exists(self.path(DESKTOP)), "the launchable is in the package")
        checked = run(["desktop-file-validate", self.path(DESKTOP)])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("error", (checked.stdout + checked.stderr).lower())
        # The whole tree as a software centre reads it: metainfo, desktop entry, icon.
        checked = run(["appstreamcli", "validate-tree", "--no-net", self.root])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_polkit_action_names_the_packaged_helper(self):
        check_policy(self, self.path(POLICY))

    def test_programs_are_stripped(self):
        for program in (PROGRAM, HELPER):
            with self.subTest(program):
                with open(self.path(program), "rb") as f:
                    self.assertEqual(f.read(4), b"\x7fELF")
                sections = run(["readelf", "-S", "-W", self.path(program)], check=True).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)

    def test_uninstall_cleanup_from_the_unpacked_program(self):
        lines = uninstall_cleanup(self, [self.path(PROGRAM), "--uninstall-cleanup"])
        # The program asks for its helper at /usr/libexec, where the package
        # puts it; from this folder it may not find one to ask whether a
        # tunnel is up, and says so.
        for line in lines[1:-1]:
            self.assertEqual(line, "[qv] wg_quick_down: cannot ask the tunnel helper: No such file or directory",
                             lines)

    def test_the_program_runs_the_helper_where_the_package_puts_it(self):
        # In a mount namespace of a user namespace of its own (no root needed,
        # nothing else sees it): the package's /usr/libexec over the
        # machine's, a recorder bound over its helper, and a /run of its own
        # whose helper record says a tunnel with its kill switch was set up
        # and is gone, so the clean-up must have the helper take down what
        # is left.
        probe = run(["unshare", "--user", "--map-root-user", "--mount", "true"])
        if probe.returncode != 0:
            self.skipTest("no user and mount namespaces here: " + probe.stderr.strip())
        work = tempfile.mkdtemp(prefix="qv-package-helper-")
        self.addCleanup(shutil.rmtree, work, True)
        calls = os.path.join(work, "calls")
        recorder = os.path.join(work, "recorder")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\necho "$0 $*" >> {calls}\n')
        os.chmod(recorder, 0o755)
        record = "phase=up\nifindex=0\npeer=\nfull-tunnel=1\nkill-switch=1\ntable=0\ndns=\n"
        lines = uninstall_cleanup(self, [
            "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            'root=$1 recorder=$2 record=$3; shift 3; '
            'mount --bind "$root/usr/libexec" /usr/libexec && '
            'mount --bind "$recorder" /usr/libexec/quarvelin-vpn/qv-tunnel-helper && '
            'mount -t tmpfs none /run && mkdir -m 755 /run/quarvelin-vpn && '
            'printf "%s" "$record" > /run/quarvelin-vpn/state && exec "$@"',
            "sh", self.root, recorder, record, self.path(PROGRAM), "--uninstall-cleanup"])
        # Root in its namespace, it runs the helper directly, at the
        # package's path, and asks it for nothing but the take-down.
        self.assertIn("[qv] wg_quick_down: taking quarvelin-vpn down (helper as root)", lines)
        with open(calls) as f:
            self.assertEqual(f.read().splitlines(), [f"/{HELPER} down"])


def need_root(test):
    if os.geteuid() == 0:
        return
    if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
        test.fail("this run requires the root tests, but it does not run as root")
    test.skipTest("installing the package with dpkg -i needs root; CI runs it as root "
                  "(the unpacked package is tested above without)")


def dpkg(*args):
    """dpkg, waiting a while for a lock another package tool holds."""
    deadline = time.monotonic() + 300
    while True:
        done = run(["dpkg", *args], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if done.returncode == 0 or "lock" not in done.stderr or time.monotonic() > deadline:
            return done
        time.sleep(2)


def installed_version():
    shown = run(["dpkg-query", "-W", "-f=${Status}\t${Version}", PACKAGE])
    if shown.returncode != 0 or not shown.stdout.startswith("install ok installed"):
        return None
    return shown.stdout.split("\t")[1]


class Installed(unittest.TestCase):
    """dpkg -i for real, then dpkg --purge: as root on a machine of its own (CI)."""

    def test_install_run_and_purge(self):
        need_root(self)
        present = [p for p in FILES if os.path.lexists("/" + p)]
        state = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout
        if state.strip() and not state.endswith("not-installed") or present:
            why = f"{PACKAGE} is already on this machine ({state or present}): not replacing it"
            if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
                self.fail(why)
            self.skipTest(why)

        try:
            installed = dpkg("-i", DEB)
            self.assertEqual(installed.returncode, 0,
                             "dpkg -i failed (missing dependencies?):\n" + installed.stdout + installed.stderr)
            self.assertEqual(installed_version(), project_version())

            listed = set(run(["dpkg", "-L", PACKAGE], check=True).stdout.splitlines())
            for path, mode in FILES.items():
                with self.subTest(path):
                    self.assertIn("/" + path, listed)
                    st = os.stat("/" + path)
                    self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                    self.assertEqual((st.st_uid, st.st_gid), (0, 0))
            check_policy(self, "/" + POLICY)
            helper = run(["/" + HELPER])
            self.assertIn("usage: qv-tunnel-helper up|down|status", helper.stderr)

            # The installed program finds the installed helper: asking it
            # whether a tunnel is up costs no log line.
            lines = uninstall_cleanup(self, ["/" + PROGRAM, "--uninstall-cleanup"])
            self.assertEqual(len(lines), 2, lines)
        finally:
            purged = dpkg("--purge", PACKAGE)
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertIsNone(installed_version())
        for path in FILES:
            self.assertFalse(os.path.lexists("/" + path), f"/{path} is left after dpkg --purge")
        self.assertFalse(os.path.lexists("/usr/libexec/quarvelin-vpn"))


if __name__ == "__main__":
    unittest.main()
