"""Races over the one tunnel, with the real program (qv-bridge) and the real
helper in the lab: two instances (two users' qv-bridge processes, one
account) connecting to different places at random offsets, and a sign-out
at a random moment of a connect. After every round, whatever ran:

- everything in the client namespace (links, addresses, routes, rules,
  firewall tables), its resolver configuration and the helper's files are
  exactly what a tunnel of the place running has, as measured from a lone
  connect to that place; with no tunnel, exactly what was there before any;
- no instance reports its tunnel up for a place whose peer is not the one
  running;
- a connect never answers ok after the sign-out that interrupted it.

The offsets come from a seeded generator; the seed is printed, and
QV_RACE_SEED replays a run (QV_RACE_ROUNDS changes the number of rounds of
each kind, 50 by default). Needs root; skipped otherwise, with a message."""

import os
import random
import re
import sys
import time
import unittest

from lab_program import LabCase, program_in_lab, sign_in
from netns_lab import HELPER_CONF, exit_resolver, run

SEED = int(os.environ.get("QV_RACE_SEED", "1922"))
ROUNDS = int(os.environ.get("QV_RACE_ROUNDS", "50"))
# Offsets span a whole connect, from before its first step to after its last.
LATEST_OFFSET = 1.5
CITIES = ("Berlin", "Oslo")


class TunnelRaces(LabCase):
    maxDiff = None

    exits = len(CITIES)

    @classmethod
    def furnish(cls, lab):
        # Each place a server of its own, with its own name server.
        cls.keys, confs = {}, {}
        for place, city in enumerate(CITIES):
            confs[city], cls.keys[city] = lab.add_client(2, dns=exit_resolver(place), place=place)
        cls.api = lab.serve_service({"cities": {c: c for c in CITIES}, "confs": confs})

    def instance(self):
        """A signed-in qv-bridge of a user of its own, in the client namespace."""
        bridge = program_in_lab(self, self.lab)
        sign_in(self, bridge, self.api)
        return bridge

    def setUp(self):
        self.a, self.b = self.instance(), self.instance()
        # What each place's tunnel has, from a lone connect; and what is
        # there without one.
        self.wanted = {}
        for city in CITIES:
            r = self.a.call("api_connect", {"city": city}, timeout=60)
            self.assertTrue(r.ok, f"a lone connect to {city} must work: {r}")
            self.wanted[self.keys[city]] = self.state()
        self.a.call("api_logout", timeout=60)
        sign_in(self, self.a, self.api)
        self.wanted[None] = self.state()
        self.assertNotIn(HELPER_CONF.rsplit("/", 1)[1], self.wanted[None]["helper's files"])

    # -- looking -------------------------------------------------------------
    def state(self):
        return {"network": self.lab.client_network(), "resolver": self.lab.client_resolv_conf(),
                "helper's files": self.lab.helper_files()}

    def conf_owner(self):
        """The public key of the private key in the helper's configuration."""
        try:
            with open(HELPER_CONF) as f:
                private = re.search(r"^PrivateKey\s*=\s*(\S+)", f.read(), re.M).group(1)
        except (FileNotFoundError, AttributeError):
            return None
        return run("wg", "pubkey", input=private + "\n").stdout.strip()

    def check_round(self, what, instances):
        """Checks the client namespace and what each instance claims; gives
        the place each says its tunnel is up for (None for none)."""
        running = self.lab.client_tunnel_public_key()
        self.assertIn(running, self.wanted, f"{what}: a tunnel of no place of ours runs")
        self.assertEqual(self.state(), self.wanted[running],
                         f"{what}: the client namespace must be exactly what the running tunnel "
                         f"({self.city_of(running)}) has")
        if running is not None:
            self.assertEqual(self.conf_owner(), running, f"{what}: the helper's file belongs to another peer")
        claims = {}
        for name, bridge in instances:
            status = bridge.call("vpn_status", timeout=60)
            self.assertTrue(status.ok, status)
            claimed = status.value["profile"] if status.value["up"] else None
            if claimed is not None:
                self.assertEqual(claimed, self.city_of(running), f"{what}: {name} says its tunnel is up")
            claims[name] = claimed
        return claims

    def reply(self, bridge, call, what):
        # Each step is a few helper runs; two minutes is many times that.
        try:
            return bridge.wait(call, 120)
        except TimeoutError as e:
            raise AssertionError(f"{what}: {e}") from None

    def city_of(self, key):
        return next((c for c, k in self.keys.items() if k == key), "nothing")

    # -- the races -----------------------------------------------------------
    def test_two_instances_and_sign_outs_at_random_offsets(self):
        rng = random.Random(SEED)
        print(f"\ntunnel races: seed {SEED} (QV_RACE_SEED={SEED} replays it), {ROUNDS} rounds of each kind",
              file=sys.stderr, flush=True)
        started = time.monotonic()
        outcomes = {}
        for n in range(ROUNDS):
            # Two instances, two places.
            first, second = rng.sample([("A", self.a), ("B", self.b)], 2)
            cities = rng.sample(CITIES, 2)
            offset = rng.uniform(0, LATEST_OFFSET)
            what = (f"round {n}: {first[0]} connects to {cities[0]}, {second[0]} to {cities[1]} "
                    f"{offset:.3f} s later")
            one = first[1].send("api_connect", {"city": cities[0]})
            time.sleep(offset)
            two = second[1].send("api_connect", {"city": cities[1]})
            replies = (self.reply(first[1], one, what), self.reply(second[1], two, what))
            key = "two connects: " + " / ".join("ok" if r.ok else "refused" for r in replies)
            outcomes[key] = outcomes.get(key, 0) + 1
            self.check_round(what, [first, second])

            # A sign-out while a connect runs.
            name, bridge = rng.choice([("A", self.a), ("B", self.b)])
            city = rng.choice(CITIES)
            offset = rng.uniform(0, LATEST_OFFSET)
            what = f"round {n}: {name} connects to {city} and signs out {offset:.3f} s later"
            connect = bridge.send("api_connect", {"city": city})
            time.sleep(offset)
            logout = bridge.send("api_logout")
            connected = self.reply(bridge, connect, what)
            self.reply(bridge, logout, what)
            key = "connect, then sign-out: connect " + ("ok" if connected.ok else "refused")
            outcomes[key] = outcomes.get(key, 0) + 1
            if connected.ok:
                self.assertLess(bridge.order.index(connect), bridge.order.index(logout),
                                f"{what}: the connect answered ok after the sign-out")
            other = ("B", self.b) if bridge is self.a else ("A", self.a)
            claims = self.check_round(what, [(name, bridge), other])
            running = self.lab.client_tunnel_public_key()
            if running is not None:
                self.assertEqual(claims[other[0]], self.city_of(running),
                                 f"{what}: after the sign-out a tunnel runs that the other instance does not claim")
            sign_in(self, bridge, self.api)
            if n % 10 == 9:
                print(f"tunnel races: {n + 1} of each kind done, {time.monotonic() - started:.0f} s",
                      file=sys.stderr, flush=True)
        print(f"tunnel races: {2 * ROUNDS} rounds in {time.monotonic() - started:.0f} s; "
              + "; ".join(f"{k}: {v}" for k, v in sorted(outcomes.items())), file=sys.stderr, flush=True)


if __name__ == "__main__":
    unittest.main()
