"""qv-tunnel-helper as root, with real WireGuard in a sandbox of its own
(helper_sandbox.py): one run at a time, nothing touched that it did not
bring up, and nothing left behind by a bring-up that failed, was killed, or
ran out of room in /run: no interface, routing rule, nftables table,
resolver change, record or key."""

import unittest

from helper_sandbox import RUN_CONF, RUN_DIR, SandboxTest

KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
PEERS = ["xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "n9mWBaC/djU0uLbZ+6YVK4h4fk7KIVNCaiKQJP/Brj0="]


def conf(peer, extra=""):
    return (f"[Interface]\nPrivateKey = {KEY}\nAddress = 10.201.0.2/32\n{extra}\n"
            f"[Peer]\nPublicKey = {peer}\nEndpoint = 10.200.0.1:51820\nAllowedIPs = 0.0.0.0/0\n")


# A wg-quick that does the real bring-up and then misbehaves as the test asks:
# wg-quick.fail-after (fails, leaving what it made), wg-quick.hang-after
# (waits to be killed, its pid in wg-quick.pid), wg-quick.die (prints a line
# and is killed by SIGKILL before doing anything).
MISBEHAVING_WG_QUICK = """#!/bin/sh
OUT={out}
if [ "$1" = up ] && [ -e $OUT/wg-quick.die ]; then
  echo "RTNETLINK answers: Network is unreachable" >&2
  kill -KILL $$
fi
/usr/bin/wg-quick "$@"; rc=$?
[ "$1" = up ] || exit $rc
if [ -e $OUT/wg-quick.fail-after ]; then echo "wg-quick: something went wrong late" >&2; exit 1; fi
if [ -e $OUT/wg-quick.hang-after ]; then echo $$ > $OUT/wg-quick.pid; exec sleep 60; fi
exit $rc
"""

# The helper's run in the background, killed (SIGKILL, no chance to clean up)
# once wg-quick has brought the interface up and hangs.
KILL_THE_HELPER_MID_WAY = """
"$HELPER" up < "$OUT/b" 2> "$OUT/killed-stderr" & hp=$!
i=0; while [ ! -s "$OUT/wg-quick.pid" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
kill -KILL $hp; wait $hp
kill -KILL "$(cat "$OUT/wg-quick.pid")"
rm "$OUT/wg-quick.hang-after"
leftovers killed
"""


class OneAtATime(SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.fake("wg-quick", MISBEHAVING_WG_QUICK.format(out=self.box.out))
        self.box.write("a", conf(PEERS[0], "DNS = 10.66.0.1"))
        self.box.write("b", conf(PEERS[1]))

    def assert_nothing_of_ours_left(self, leftovers="leftovers"):
        self.assertEqual(self.box.lines(leftovers), [], "interface, rules or nft tables left behind")
        left = [line for line in self.box.lines("listing") if line.startswith(RUN_DIR + "/") and "/lock " not in line]
        self.assertEqual(left, [], "files left in the helper's folder")
        self.assertEqual(self.box.read("resolv-after"), self.box.read("resolv.conf"), "the resolver must be as before")

    def test_ups_started_together_run_one_after_the_other(self):
        # Each round starts two bring-ups with different peers a little apart,
        # then takes everything down: the last to run must own the tunnel
        # whole (its peer running, recorded and in the file), both must have
        # succeeded, and the teardown must leave nothing of either.
        rounds = []
        for gap in ("0", "0.1"):
            rounds.append(f"""
"$HELPER" up < "$OUT/a" 2> "$OUT/a-err" & pa=$!
sleep {gap}
"$HELPER" up < "$OUT/b" 2> "$OUT/b-err" & pb=$!
wait $pa; echo "a $?" >> "$OUT/exits"; wait $pb; echo "b $?" >> "$OUT/exits"
{{ wg show quarvelin-vpn peers; sed -n 's/^peer=//p' {RUN_DIR}/state; sed -n 's/^PublicKey = //p' {RUN_CONF}
   ip -4 rule show | grep -c 'lookup 51820'; nft list tables | grep -c wg-quick; }} >> "$OUT/owners"
cat "$OUT/a-err" "$OUT/b-err" >> "$OUT/errors"
helper down
cat "$OUT/stderr" >> "$OUT/errors"
""")
        self.box.run("".join(rounds) + "leftovers\nlisting\ncat /etc/resolv.conf > \"$OUT/resolv-after\"\n")
        self.assertEqual(self.box.lines("exits"), ["a 0", "b 0"] * 2)
        self.assertEqual(self.box.read("errors"), "")
        owners = self.box.lines("owners")
        for r in range(2):
            running, recorded, in_file, rules, tables = owners[r * 5:(r + 1) * 5]
            with self.subTest(round=r):
                self.assertIn(running, PEERS)
                self.assertEqual((recorded, in_file), (running, running))
                self.assertEqual((rules, tables), ("1", "1"), "one tunnel's rules and table, not two")
        self.assert_nothing_of_ours_left()

    def test_an_interface_that_is_not_ours_is_never_touched(self):
        rc, err = self.box.run("""
ip link add quarvelin-vpn type veth peer name qv-peer
printf 'untouched' > /run/marker
helper up < "$OUT/a"
ip -o link show quarvelin-vpn | cut -d: -f2 | cut -d@ -f1 > "$OUT/still"
ip link delete quarvelin-vpn
leftovers
listing
cat /etc/resolv.conf > "$OUT/resolv-after"
""")
        self.assertEqual(rc, 1)
        self.assertEqual(err, "qv-tunnel-helper: a quarvelin-vpn interface that this helper did not bring up exists; "
                              "it is left as it is and no tunnel was brought up\n")
        self.assertEqual(self.box.read("still"), " quarvelin-vpn\n")
        # Refused before anything was written: no key, no record, no kill switch.
        self.assert_nothing_of_ours_left()

    def test_a_failed_bring_up_is_undone_with_wg_quicks_leftovers(self):
        rc, err = self.box.run("""
touch "$OUT/wg-quick.fail-after"
helper up < "$OUT/b"
leftovers
listing
cat /etc/resolv.conf > "$OUT/resolv-after"
""")
        self.assertEqual(rc, 1)
        self.assertTrue(err.endswith("wg-quick: something went wrong late\n"), err)
        self.assert_nothing_of_ours_left()

    def test_a_killed_bring_up_is_undone_by_the_next_run(self):
        for next_run in ('helper down', 'helper up < "$OUT/a"; helper down'):
            with self.subTest(next_run=next_run):
                self.box.remove("wg-quick.pid")
                self.box.write("wg-quick.hang-after", "")
                rc, err = self.box.run(KILL_THE_HELPER_MID_WAY + next_run + """
leftovers
listing
cat /etc/resolv.conf > "$OUT/resolv-after"
""")
                self.assertEqual((rc, err), (0, ""))
                # The kill really left a tunnel half made (so the undo is seen),
                # kill switch and all.
                self.assertIn("quarvelin-vpn", self.box.lines("killed"))
                self.assert_nothing_of_ours_left()
                self.assertIn("table inet quarvelin_vpn", self.box.lines("killed"))

    def test_a_wg_quick_killed_part_way_says_so(self):
        self.box.write("wg-quick.die", "")
        rc, err = self.box.run("""
helper up < "$OUT/a"
leftovers
listing
cat /etc/resolv.conf > "$OUT/resolv-after"
""")
        self.assertEqual((rc, err), (1, "wg-quick up was killed by SIGKILL part-way\n"))
        self.assert_nothing_of_ours_left()

    def test_a_full_run_folder_leaves_no_key_behind(self):
        # /run as a tmpfs of a few pages, filled to leave 0, 1 and 2 pages:
        # the configuration (padded past a page, its key in the first) fails
        # part-way or whole, and with it the bring-up.
        padded = conf(PEERS[0]) + "# " + "x" * 6000 + "\n"
        self.box.write("padded", padded)
        for pages_free in (0, 1, 2, 3):
            with self.subTest(pages_free=pages_free):
                rc, err = self.box.run(f"""
umount /run
mount -t tmpfs -o size=64k,mode=755 tmpfs /run
mkdir -p -m 755 {RUN_DIR}
dd if=/dev/zero of=/run/filler bs=4k 2>/dev/null
truncate -s -{pages_free * 4}k /run/filler
helper up < "$OUT/padded"
grep -rl "{KEY}" /run > "$OUT/with-key"
leftovers
listing
cat /etc/resolv.conf > "$OUT/resolv-after"
""")
                self.assertEqual(rc, 1)
                self.assertIn("No space left on device", err)
                self.assertEqual(self.box.read("with-key"), "", "no file may hold the key")
                self.assert_nothing_of_ours_left()


if __name__ == "__main__":
    unittest.main()
