"""The three long waits of a bring-up, each run once: the 10 s wait after an
accepted start, the removal wait that never sees the service go, and the 15 s
wait after the install. Meanwhile other commands must keep answering."""

import os
import shutil
import subprocess
import tempfile
import unittest

from tunnel_rig import FIXTURES, SERVICE, DevAccount, TunnelRig, folded, query, start, stop

# Localised sc output: the 220-character cut lands among two-byte letters.
NOTE = "État : démarrage en attente – " + "é" * 200 + "\n"


class SlowWaits(unittest.TestCase):
    def test_service_that_never_runs(self):
        account = DevAccount()
        self.addCleanup(account.stop)
        profile = account.create_profile("slow one")
        rig = TunnelRig(service="RUNNING", modes={"never_running": True, "remove_keeps_service": True,
                                                  "query_note": NOTE})
        self.addCleanup(lambda: self.assertEqual(rig.close(), 0))
        b = rig.start_bridge()
        account.sign_in(b)
        rig.take_logs()

        connect = b.send("vpn_connect", {"name": profile})
        # While the bring-up blocks its worker, other commands answer at once.
        quick = [b.send("vpn_active"), b.send("api_me"), b.send("vpn_active")]
        answers = [b.wait(q, timeout=10) for q in quick]
        self.assertTrue(all(a.ok for a in answers), answers)
        self.assertIsNone(answers[0].value)  # nothing is active until the bring-up succeeds
        self.assertNotIn(connect, b.order)

        # Some 180 service queries, each a process start: the limit counts
        # from the last one, however slow the machine makes them.
        r = b.wait(connect, timeout=60, progress=lambda: len(rig.calls()))
        self.assertEqual(b.order[-1], connect)

        # What the last query printed, read with the same fake from a copy of the service manager.
        copy = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, copy)
        for name in ("service.json", "modes.json"):
            shutil.copy(os.path.join(rig.scm, name), copy)
        out = subprocess.run([os.path.join(FIXTURES, "sc"), "query", SERVICE], capture_output=True,
                             env={"QV_FAKE_SCM_DIR": copy}, check=True).stdout.decode()
        last = folded(out)
        self.assertGreater(len(last), 220)
        self.assertEqual(last[219], "é")
        self.assertEqual(r.err, "tunnel service installed but not running [" + last[:220] +
                         "] \u2014 open the WireGuard app and check the quarvelin-vpn tunnel log")

        self.assertEqual(rig.take_logs(7), [
            "fetch_conf: GET wireguard conf for slow one",
            "fetch_conf: status 200 OK",
            "vpn_up: swapping conf + sc stop/start (no elevation)",
            "vpn_up: start accepted, waiting for RUNNING (up to 10s)",
            "vpn_up: service not RUNNING after start; falling back to elevated install",
            "vpn_up: requesting elevation for tunnel install (UAC prompt)",
            "vpn_up: waiting for RUNNING after install (up to 15s)"])
        self.assertEqual(rig.take_calls(), [
            stop(), query(), stop(), start(), *[query()] * 50,  # 10 s × 5 queries
            rig.remove_call(), *[query()] * 50,                   # the removal wait's 50 queries
            rig.install_call(), *[query()] * 75])                 # 15 s × 5 queries
        # Nothing is undone: the installed service stays, the file holds the new text.
        self.assertEqual(rig.service()["state"], "START_PENDING")
        self.assertEqual(rig.conf_bytes(), account.conf(profile))
        self.assertIsNone(b.call("vpn_active").value)

    def test_running_counts_only_from_a_query_that_succeeded(self):
        # The service runs, but every query exits non-zero: "RUNNING" in its
        # output is not enough, so both waits run out.
        account = DevAccount()
        self.addCleanup(account.stop)
        profile = account.create_profile("odd query")
        rig = TunnelRig(service="RUNNING", modes={"query_exit": 1})
        self.addCleanup(lambda: self.assertEqual(rig.close(), 0))
        b = rig.start_bridge()
        account.sign_in(b)
        rig.take_logs()
        r = b.call("vpn_connect", {"name": profile}, timeout=60, progress=lambda: len(rig.calls()))
        self.assertTrue(r.err.startswith("tunnel service installed but not running [SERVICE_NAME: "), r)
        self.assertIn("RUNNING", r.err)
        self.assertEqual(rig.service()["state"], "RUNNING")
        self.assertIsNone(b.call("vpn_active").value)


if __name__ == "__main__":
    unittest.main()
