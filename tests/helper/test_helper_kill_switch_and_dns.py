"""qv-tunnel-helper as root, with real WireGuard in a sandbox of its own
(helper_sandbox.py): the kill switch of a full tunnel (its rules, IPv6
blocked for a configuration that carries only 0.0.0.0/0, still there after
the interface was deleted, gone with `down` together with wg-quick's
leftovers; none for a split tunnel), and DNS through the tunnel with
/etc/resolv.conf, resolvconf and systemd-resolved, put back exactly after
`down` and after a helper killed part-way.

Probes go to a namespace the test makes inside its sandbox ("far", over a
veth pair): a UDP echo on ports 53 and 54, IPv4 and IPv6."""

import unittest

from helper_sandbox import RUN_DIR, SandboxTest

KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
PEER = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="


def conf(allowed="0.0.0.0/0", dns="DNS = 10.9.0.2, corp.example, fd09::2"):
    return (f"[Interface]\nPrivateKey = {KEY}\nAddress = 10.201.0.2/32\n{dns}\n\n"
            f"[Peer]\nPublicKey = {PEER}\nEndpoint = 10.9.0.2:51820\nAllowedIPs = {allowed}\n")


# "far": a namespace of the sandbox's own at the other end of a veth pair,
# with a UDP echo on ports 53 and 54 (IPv4 and IPv6). probe PORT ADDRESS
# appends "ADDRESS PORT yes|no" to $OUT/$PROBES: whether the echo came back.
FAR = r"""
ip netns add far
ip link add qv-near type veth peer name qv-far
ip link set qv-far netns far
ip addr add 10.9.0.1/24 dev qv-near; ip addr add fd09::1/64 dev qv-near nodad; ip link set qv-near up
ip -n far link set lo up
ip -n far addr add 10.9.0.2/24 dev qv-far; ip -n far addr add fd09::2/64 dev qv-far nodad; ip -n far link set qv-far up
cat > "$OUT/echo.py" <<'PY'
import socket, select
socks = []
for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
    for port in (53, 54):
        s = socket.socket(family, socket.SOCK_DGRAM)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((address, port))
        socks.append(s)
open(__import__("sys").argv[1], "w").close()
while True:
    for s in select.select(socks, [], [])[0]:
        data, peer = s.recvfrom(512)
        s.sendto(data, peer)
PY
ip netns exec far /usr/bin/python3 "$OUT/echo.py" "$OUT/echo-ready" & echo $! >> "$OUT/pids"
i=0; while [ ! -e "$OUT/echo-ready" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
probe() {
  /usr/bin/python3 - "$1" "$2" >> "$OUT/$PROBES" <<'PY'
import socket, sys
port, address = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
try:
    s.sendto(b"probe", (address, port))
    ok = s.recvfrom(512)[0] == b"probe"
except OSError:
    ok = False
print(address, port, "yes" if ok else "no")
PY
}
probe_all() { PROBES=$1; probe 54 10.9.0.2; probe 54 fd09::2; probe 53 10.9.0.2; probe 53 fd09::2; }
"""

KILL_SWITCH = [
    "table inet quarvelin_vpn {",
    "chain output {",
    "type filter hook output priority filter; policy drop;",
    'oifname "lo" accept',
    'oifname "quarvelin-vpn" accept',
    "ip daddr 10.9.0.2 udp dport 51820 accept",
    "meta nfproto ipv4 udp sport 68 udp dport 67 accept",
    "meta nfproto ipv6 udp sport 546 udp dport 547 accept",
    "icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept",
    "}",
    "chain input {",
    "type filter hook input priority filter; policy drop;",
    'iifname "lo" accept',
    'iifname "quarvelin-vpn" accept',
    "ip saddr 10.9.0.2 udp sport 51820 accept",
    "meta nfproto ipv4 udp sport 67 udp dport 68 accept",
    "meta nfproto ipv6 udp sport 547 udp dport 546 accept",
    "icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept",
    "}",
    "}",
]


def probes(*answers):
    """Expected probe lines: answers for (v4 :54, v6 :54, v4 :53, v6 :53)."""
    targets = [("10.9.0.2", 54), ("fd09::2", 54), ("10.9.0.2", 53), ("fd09::2", 53)]
    return [f"{a} {p} {'yes' if ok else 'no'}" for (a, p), ok in zip(targets, answers)]


class KillSwitch(SandboxTest):
    def test_a_full_tunnel_is_sealed_until_down_even_after_its_interface_is_gone(self):
        self.box.write("full", conf(dns="DNS = 10.9.0.2, fd09::2"))
        rc, err = self.box.run(FAR + """
probe_all before
helper up < "$OUT/full"; cat "$OUT/stderr" >> "$OUT/errors"
nft list table inet quarvelin_vpn | sed 's/^[[:space:]]*//' | grep -v '^$' > "$OUT/table"
probe_all up
ip link delete dev quarvelin-vpn
leftovers dropped-left
probe_all dropped
"$HELPER" status > "$OUT/status-dropped"
helper down
leftovers
probe_all down
""")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.box.read("errors"), "")
        self.assertEqual(self.box.lines("before"), probes(True, True, True, True))
        self.assertEqual(self.box.lines("table"), KILL_SWITCH)
        # Nothing gets around the tunnel, not even DNS to the configured
        # servers (here outside it), and IPv6 no more than IPv4, though the
        # tunnel carries only 0.0.0.0/0.
        self.assertEqual(self.box.lines("up"), probes(False, False, False, False))
        # The interface deleted behind our back: the table stays and holds.
        self.assertIn("table inet quarvelin_vpn", self.box.lines("dropped-left"))
        self.assertNotIn("quarvelin-vpn", self.box.lines("dropped-left"))
        self.assertEqual(self.box.lines("dropped"), probes(False, False, False, False))
        self.assertEqual(self.box.lines("status-dropped")[:2], ["tunnel: down (the interface is gone)", "kill switch: on"])
        # `down` takes wg-quick's rules and table and then the kill switch.
        self.assertEqual(self.box.lines("leftovers"), [])
        self.assertEqual(self.box.lines("down"), probes(True, True, True, True))

    def test_a_split_tunnel_gets_no_kill_switch(self):
        self.box.write("split", conf(allowed="10.66.0.0/16", dns=""))
        rc, err = self.box.run(FAR + """
helper up < "$OUT/split"
leftovers up
probe_all up
"$HELPER" status > "$OUT/status"
""")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.box.lines("up"), ["quarvelin-vpn"] + probes(True, True, True, True))
        self.assertEqual(self.box.lines("status"), ["tunnel: up", "kill switch: off", f"peer: {PEER}", "to take down: yes"])


# Stand-ins for the two resolver programs: they record every call, and the
# resolvconf one does what resolvconf does to /etc/resolv.conf (the machine's
# own file, then each interface's entry).
RESOLVCONF = """#!/bin/sh
echo "$*" >> {out}/resolver.calls
mkdir -p /run/resolvconf-standin
case "$1" in
  -a) cat > /run/resolvconf-standin/"$2" ;;
  -d) rm -f /run/resolvconf-standin/"$2" ;;
esac
cat {out}/resolv.conf $(ls -d /run/resolvconf-standin/* 2>/dev/null) > /etc/resolv.conf
"""
RESOLVECTL = """#!/bin/sh
echo "$*" >> {out}/resolver.calls
"""
# wg that hangs when the helper asks for the running peer (its last step
# after DNS is applied) while wg.hang exists: the helper can then be killed.
HANGING_WG = """#!/bin/sh
if [ "$*" = "show quarvelin-vpn peers" ] && [ -e {out}/wg.hang ]; then
  echo $$ > {out}/wg.pid
  exec sleep 60
fi
exec /usr/bin/wg "$@"
"""
OURS = ("# Written by Quarvelin VPN while its tunnel is up; the file before it comes back\n"
        "# when the tunnel goes down.\nnameserver 10.9.0.2\nnameserver fd09::2\nsearch corp.example\n")


class Dns(SandboxTest):
    METHODS = [
        # (name, stand-in, files or folders the body makes, what the resolver got while up)
        ("resolv.conf", None, "", {"resolv.conf": OURS}),
        ("resolvconf", ("resolvconf", RESOLVCONF), "", {
            "calls": ["-a quarvelin-vpn -m 0 -x"],
            "resolv.conf": "{own}nameserver 10.9.0.2\nnameserver fd09::2\nsearch corp.example\n"}),
        ("systemd-resolved", ("resolvectl", RESOLVECTL), "mkdir -p /run/systemd/resolve", {
            "calls": ["dns quarvelin-vpn 10.9.0.2 fd09::2", "domain quarvelin-vpn ~. corp.example"]}),
    ]

    def test_dns_goes_through_the_tunnel_and_comes_back_exactly(self):
        own = self.box.read("resolv.conf")
        self.box.write("conf", conf())
        self.box.fake("wg", HANGING_WG.format(out=self.box.out))
        for name, stand_in, prepare, while_up in self.METHODS:
            # systemd-resolved forgets a link that goes: a killed run needs
            # nothing of it undone.
            for ending in ("down",) if name == "systemd-resolved" else ("down", "killed"):
                with self.subTest(method=name, ending=ending):
                    self.box.remove("wg.hang", "wg.pid", "resolver.calls", "errors")
                    if stand_in:
                        self.box.fake(stand_in[0], stand_in[1].format(out=self.box.out))
                    else:
                        self.box.remove("fakes/resolvconf", "fakes/resolvectl")
                    prep = prepare
                    up = 'helper up < "$OUT/conf"; cat "$OUT/stderr" >> "$OUT/errors"'
                    if ending == "killed":
                        up = """touch "$OUT/wg.hang"
"$HELPER" up < "$OUT/conf" 2>> "$OUT/errors" & hp=$!
i=0; while [ ! -s "$OUT/wg.pid" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
kill -KILL $hp; wait $hp
kill -KILL "$(cat "$OUT/wg.pid")"; rm "$OUT/wg.hang"
"""
                    rc, err = self.box.run(f"""{prep}
{up}
cat /etc/resolv.conf > "$OUT/resolv-up"
cp "$OUT/resolver.calls" "$OUT/calls-up" 2>/dev/null
helper down
cat /etc/resolv.conf > "$OUT/resolv-after"
ls -A {RUN_DIR} > "$OUT/run-after"
""")
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(self.box.read("errors", ""), "")
                    if "resolv.conf" in while_up:
                        self.assertEqual(self.box.read("resolv-up"), while_up["resolv.conf"].format(own=own))
                    if "calls" in while_up:
                        self.assertEqual(self.box.lines("calls-up"), while_up["calls"])
                    # Back exactly as it was, byte for byte.
                    self.assertEqual(self.box.read("resolv-after"), own)
                    if stand_in and stand_in[0] == "resolvconf":
                        self.assertEqual(self.box.lines("resolver.calls")[-1], "-d " + while_up["calls"][0].split()[1] + " -f")
                    self.assertEqual(self.box.lines("run-after"), ["lock"], "no copy of the resolver left behind")


if __name__ == "__main__":
    unittest.main()
