"""The real program (qv-bridge) inside the lab's client namespace, on the
wg-quick driver with the real tunnel helper of the build tree; and a test
class with a lab of its own."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "lab"))
from harness import BUILD_DIR, Bridge  # noqa: E402
from netns_lab import Lab, host_network, processes_in, require_lab  # noqa: E402

HELPER = os.path.join(BUILD_DIR, "qv-tunnel-helper")


def program_in_lab(test, lab, *args, helper=HELPER):
    """A qv-bridge in `lab`'s client namespace, ended when `test` ends; with
    the machine's own search path, nothing of the test's."""
    bridge = Bridge(args=["--tunnel-driver", "wg-quick", "--tunnel-helper", helper, "--http-timeout-ms", "10000",
                          *args],
                    env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                    prefix=["ip", "netns", "exec", lab.client])
    test.addCleanup(bridge.cleanup)
    # Whatever a test leaves up, the next one starts without a tunnel.
    test.addCleanup(lab.exec_in, lab.client, HELPER, "down", check=False)
    return bridge


def sign_in(test, bridge, api):
    r = bridge.call("api_login", {"apiBase": api, "username": "u", "password": "p"})
    test.assertTrue(r.ok, r)


class LabCase(unittest.TestCase):
    """Tests that share one lab: made before the first (furnish() adds what
    they need), taken down after the last, which must leave no namespace or
    process of it behind and the host's network as it was."""

    exits = 1  # places, each a server of the exit's

    @classmethod
    def setUpClass(cls):
        require_lab()
        cls.host_before = host_network()
        cls.lab = Lab(exits=cls.exits)
        try:
            cls.furnish(cls.lab)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def furnish(cls, lab):
        pass

    @classmethod
    def tearDownClass(cls):
        names, inodes = list(cls.lab.namespaces), cls.lab.namespace_inodes()
        cls.lab.close()
        left = [ns for ns in names if os.path.exists(f"/run/netns/{ns}")]
        assert not left, f"namespaces left behind: {left}"
        assert not processes_in(inodes), "processes left behind in the lab's namespaces"
        assert host_network() == cls.host_before, "the host's network must be as it was"
