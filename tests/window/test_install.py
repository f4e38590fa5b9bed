"""What `cmake --install` puts on a Linux system, and the product icon in
the sizes every platform asks for."""
import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from harness import BUILD

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SIZES = (16, 32, 48, 64, 128, 256)


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


class Install(unittest.TestCase):
    def test_program_desktop_entry_and_hicolor_icons_are_installed(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            program = os.path.join(prefix, "bin", "quarvelin-vpn")
            self.assertTrue(os.access(program, os.X_OK))
            with open(os.path.join(prefix, "share", "applications", "me.quarvelin.vpn.desktop")) as f:
                entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
            self.assertEqual(entry["Name"], "Quarvelin VPN")
            self.assertEqual(entry["Exec"], "quarvelin-vpn")
            self.assertEqual(entry["Icon"], "me.quarvelin.vpn")
            self.assertEqual(entry["StartupWMClass"], "me.quarvelin.vpn")
            for size in SIZES:
                path = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                    "me.quarvelin.vpn.png")
                with open(path, "rb") as f:
                    self.assertEqual(png_size(f.read()), (size, size, 8, 6), path)

    def test_tunnel_helper_and_its_polkit_action(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cache = dict(line.split("=", 1) for line in f.read().splitlines()
                         if "=" in line and not line.startswith(("#", "//")))
        libexec = cache["CMAKE_INSTALL_LIBEXECDIR:PATH"]
        configured = os.path.join(cache["CMAKE_INSTALL_PREFIX:PATH"], libexec, "quarvelin-vpn", "qv-tunnel-helper")
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            helper = os.path.join(prefix, libexec, "quarvelin-vpn", "qv-tunnel-helper")
            mode = os.stat(helper).st_mode
            self.assertTrue(os.access(helper, os.X_OK))
            self.assertEqual(mode & 0o7000, 0, "the helper is never set-uid: pkexec or root starts it")
            self.assertEqual(mode & 0o022, 0, "only its owner may change the helper")

            policy = ET.parse(os.path.join(prefix, "share", "polkit-1", "actions", "me.quarvelin.vpn.policy"))
            actions = policy.getroot().findall("action")
            self.assertEqual([a.get("id") for a in actions], ["me.quarvelin.vpn.tunnel"])
            defaults = actions[0].find("defaults")
            # The user at the machine connects without a password, as the
            # desktop's own network settings let them; anyone else needs an
            # administrator.
            self.assertEqual(defaults.findtext("allow_active"), "yes")
            self.assertEqual(defaults.findtext("allow_inactive"), "auth_admin")
            self.assertEqual(defaults.findtext("allow_any"), "auth_admin")
            annotations = {a.get("key"): a.text for a in actions[0].findall("annotate")}
            # polkit matches the program pkexec is asked to run against this path,
            # and the program asks for the helper at the same place.
            self.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": configured})
        with open(os.path.join(BUILD, "quarvelin-vpn"), "rb") as f:
            self.assertIn(configured.encode() + b"\0", f.read())


class WindowsIcon(unittest.TestCase):
    def test_icon_group_holds_six_32_bit_png_images(self):
        with open(os.path.join(SOURCE, "resources", "icons", "quarvelin-vpn.ico"), "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        seen = []
        for i in range(count):
            w, h, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            image = data[offset:offset + length]
            self.assertEqual(len(image), length)
            pw, ph, _, colour = png_size(image)
            self.assertEqual((pw, ph), (w or 256, h or 256))
            self.assertEqual((bits, colour), (32, 6))
            seen.append(pw)
        self.assertEqual(tuple(seen), SIZES)


if __name__ == "__main__":
    unittest.main()
