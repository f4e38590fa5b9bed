"""The real program (qv-bridge) inside the lab's client namespace, on the
wg-quick driver with the real tunnel helper of the build tree."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bridge"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "lab"))
from harness import BUILD_DIR, Bridge  # noqa: E402

HELPER = os.path.join(BUILD_DIR, "qv-tunnel-helper")


def program_in_lab(test, lab, *args):
    """A qv-bridge in `lab`'s client namespace, ended when `test` ends; with
    the machine's own search path, nothing of the test's."""
    bridge = Bridge(args=["--tunnel-driver", "wg-quick", "--tunnel-helper", HELPER, "--http-timeout-ms", "10000",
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
