"""Four network namespaces joined by veth links, for testing a tunnel that
really carries traffic, and for seeing what leaks around it: the client
(where the program runs), its ISP (routes and NATs the client's uplink to the
internet, and runs the resolver the client is given), the exit (userspace
WireGuard servers with NAT to the internet, and a name server reachable only
through the tunnel) and the internet (where the geolocation endpoint lives).
Nothing of the machine's own network is changed. Everything made is recorded
as it is made, and close() removes all of it, processes by their pid, also
after a failed or partial setup.

  client  c-i 10.200.0.2, 2001:db8:200::2 (default routes to the ISP)
  ISP     i-c 10.200.0.1, 2001:db8:200::1 (the client's resolver)
          i-n 203.0.113.1, 2001:db8:203::1 (NAT for IPv4, IPv6 routed)
  internet n-i 203.0.113.2, 2001:db8:203::2; n-x 198.51.100.2 (geolocation)
  exit    x-n 198.51.100.1 (NAT); WireGuard on :51820 with the tunnel
          network 10.201.0.0/24, the exit at .1 (its name server there);
          with more places, one server each: :51821 and 10.202.0.0/24, ...

The client reaches the internet under the ISP's address (IPv4) or its own
(IPv6), and the exit's servers through the ISP like any other host; through
the tunnel it leaves as the exit's 198.51.100.1. The client's
/etc/resolv.conf names the ISP's resolver. Both kinds of name server answer
WHICH_RESOLVER with an address of their own, so a lookup tells which one
answered. Counters at the ISP's door count every packet the client sends it
other than the tunnel's own, neighbour discovery and multicast: what a kill
switch must hold back."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

EXIT_INTERNET_IP = "198.51.100.1"
EXIT_PORT = 51820
EXIT_ENDPOINT = f"{EXIT_INTERNET_IP}:{EXIT_PORT}"
INTERNET_IP = "198.51.100.2"
INTERNET_IP6 = "2001:db8:203::2"
ISP_INTERNET_IP = "203.0.113.1"
CLIENT_UPLINK = "c-i"
CLIENT_IP6 = "2001:db8:200::2"
ISP_RESOLVER = "10.200.0.1"
ISP_RESOLVER6 = "2001:db8:200::1"
EXIT_RESOLVER = "10.201.0.1"


def exit_resolver(n):
    """The exit's name server for place N, at the first address of that
    place's tunnel network (10.201.0.0/24 for the first, then 10.202...)."""
    return f"10.{201 + n}.0.1"

# A name both servers know, each with an answer of its own.
WHICH_RESOLVER = "which-resolver.lab"
ISP_ANSWER = "203.0.113.53"
EXIT_ANSWER = "198.51.100.53"
TUNNEL_IFACE = "quarvelin-vpn"
WG_SOCKETS = "/var/run/wireguard"
HELPER_DIR = "/run/quarvelin-vpn"
HELPER_CONF = HELPER_DIR + "/quarvelin-vpn.conf"
HERE = os.path.dirname(os.path.abspath(__file__))
# The geolocation service the program has compiled in; in the lab its name
# points into the internet namespace.
GEO_HOST = "ipwho.is"
# Where `ip netns exec` finds files it puts over /etc for one namespace.
NETNS_ETC = "/etc/netns"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# What the client is told at first, as an ISP's DHCP would tell it. A short
# wait, so that a blocked query fails soon.
CLIENT_RESOLV_CONF = f"nameserver {ISP_RESOLVER}\noptions timeout:1 attempts:1\n"
CLIENT_HOSTS = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"

# Counted at the ISP's side of the client's uplink. A packet that gets as
# far as the ISP has left the machine in the clear, whether or not anything
# answers it.
ISP_COUNTERS = """table inet qvlab {
  counter tunnel {}
  counter leaked4 {}
  counter leaked6 {}
  counter leaked_dns {}
  chain from_client {
    type filter hook prerouting priority -300; policy accept;
    iifname != "i-c" return
    ip daddr %(exit)s udp dport %(ports)s counter name tunnel return
    ip daddr { 224.0.0.0/4, 255.255.255.255 } return
    ip6 daddr { ff00::/8, fe80::/10 } return
    icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit, nd-router-advert, nd-redirect } return
    th dport 53 counter name leaked_dns
    meta nfproto ipv4 counter name leaked4
    meta nfproto ipv6 counter name leaked6
  }
}
""" % {"exit": EXIT_INTERNET_IP, "ports": f"{EXIT_PORT}-{EXIT_PORT + 9}"}


# What the lab runs, all of it from Debian (scripts/setup installs them).
LAB_TOOLS = ("ip", "iptables", "nft", "wg", "wg-quick", "wireguard-go", "dnsmasq", "openssl")


def why_no_lab():
    """Why the lab cannot run here, or None when it can."""
    if os.geteuid() != 0:
        return "the lab needs root (network namespaces and WireGuard interfaces); CI runs it as root"
    missing = [t for t in LAB_TOOLS if shutil.which(t, path="/usr/sbin:/usr/bin:/sbin:/bin") is None]
    if missing:
        return "the lab needs " + ", ".join(missing) + " (scripts/setup installs them)"
    return None


def require_lab():
    """For a test's setUpClass: skips with the reason where the lab cannot
    run, except in a run that requires the root tests (QV_REQUIRE_ROOT_TESTS=1,
    as CI's), where that is a failure."""
    import unittest
    why = why_no_lab()
    if why:
        if os.environ.get("QV_REQUIRE_ROOT_TESTS") == "1":
            raise AssertionError("this run requires the lab tests: " + why)
        raise unittest.SkipTest(why)


def run(*cmd, input=None, check=True):
    r = subprocess.run(list(cmd), input=input, capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited {r.returncode}: {r.stderr.strip()}")
    return r


def wg_keypair():
    private = run("wg", "genkey").stdout.strip()
    public = run("wg", "pubkey", input=private + "\n").stdout.strip()
    return private, public


def host_network():
    """The machine's own network, as a lab run must leave it."""
    views = []
    for cmd in (["ip", "-d", "link", "show"], ["ip", "route", "show", "table", "all"], ["ip", "rule", "show"],
                ["ip", "-6", "route", "show", "table", "all"], ["ip", "-6", "rule", "show"], ["iptables-save"],
                ["ip6tables-save"], ["nft", "list", "ruleset"], ["ip", "netns", "list"]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        # Counters and ages change on their own; the rest must not.
        lines = [l for l in r.stdout.splitlines() if not l.startswith("#")]
        views.append((" ".join(cmd), [l.split(" [")[0] if cmd[0].endswith("tables-save") else l for l in lines]))
    with open("/etc/resolv.conf") as f:
        views.append(("resolv.conf", f.read()))
    return views


def http_probe(label, host, port, device=None):
    """For leak_probe.py: GET from the geolocation endpoint."""
    return {"label": label, "kind": "http", "host": host, "port": port, "device": device}


def dns_probe(label, server, tcp=False, device=None):
    """For leak_probe.py: a query for WHICH_RESOLVER straight to `server`."""
    return {"label": label, "kind": "dns", "server": server, "name": WHICH_RESOLVER, "tcp": tcp, "device": device}


def probes_around_the_tunnel(geo_port):
    """For leak_probe.py: every way out of the client that does not go
    through the exit, with the geolocation endpoint on `geo_port`."""
    return [
        http_probe("IPv4 bound to the uplink", INTERNET_IP, geo_port, CLIENT_UPLINK),
        http_probe("IPv6", INTERNET_IP6, geo_port),
        http_probe("IPv6 bound to the uplink", INTERNET_IP6, geo_port, CLIENT_UPLINK),
        dns_probe("the ISP's resolver, UDP", ISP_RESOLVER),
        dns_probe("the ISP's resolver, TCP", ISP_RESOLVER, tcp=True),
        dns_probe("the ISP's resolver, bound to the uplink", ISP_RESOLVER, device=CLIENT_UPLINK),
        dns_probe("the ISP's resolver over IPv6, UDP", ISP_RESOLVER6),
        dns_probe("the ISP's resolver over IPv6, TCP", ISP_RESOLVER6, tcp=True),
    ]


def processes_in(inodes):
    """Pids of every process (but this one) whose network namespace has one
    of these inode numbers: a namespace lives on, under its number, while a
    process is still in it."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat(f"/proc/{entry}/ns/net").st_ino in inodes:
                pids.append(int(entry))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return [p for p in pids if p != os.getpid()]


def listens(pid, port):
    """Whether the network namespace of `pid` has a UDP socket bound to `port`."""
    for table in ("udp", "udp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                next(f)
                if any(int(line.split()[1].rsplit(":", 1)[1], 16) == port for line in f):
                    return True
        except (FileNotFoundError, ProcessLookupError):
            pass
    return False


class Lab:
    def __init__(self, exits=1):
        tag = str(os.getpid() % 100000)
        self.client, self.isp, self.exit, self.internet = f"qvc{tag}", f"qvi{tag}", f"qvx{tag}", f"qvn{tag}"
        self.exit_iface = f"qvwg{tag}"  # wireguard-go's socket names are machine-wide
        self.exit_count = exits  # places, each a WireGuard server of the exit's
        self.exits = []
        self.namespaces = []
        self.procs = []  # (name, Popen)
        self.peers = {}
        self.scratch = None  # the lab's files: its authority's keys, the service's answers
        self.etc_made = []  # /etc/netns entries we made, to remove again
        # The client's tunnel has the program's fixed name, and a userspace
        # WireGuard keeps its socket under that name machine-wide: never
        # touch one that is not ours.
        self.client_socket = f"{WG_SOCKETS}/{TUNNEL_IFACE}.sock"
        if os.path.exists(self.client_socket) or os.path.exists(HELPER_CONF):
            raise RuntimeError(f"a {TUNNEL_IFACE} tunnel runs on this machine already")
        # What the tunnel helper keeps under /run is the machine's: whatever
        # appears there while the lab runs is about the lab's tunnel, and
        # must not outlive it (a saved resolver file of the lab's client must
        # never be taken for the host's).
        self.helper_files_before = set(os.listdir(HELPER_DIR)) if os.path.isdir(HELPER_DIR) else None
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    # -- building -------------------------------------------------------
    def _build(self):
        for ns in (self.client, self.isp, self.exit, self.internet):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        self._link(self.client, CLIENT_UPLINK, ["10.200.0.2/24", CLIENT_IP6 + "/64"],
                   self.isp, "i-c", [ISP_RESOLVER + "/24", ISP_RESOLVER6 + "/64"])
        self._link(self.isp, "i-n", [ISP_INTERNET_IP + "/24", "2001:db8:203::1/64"],
                   self.internet, "n-i", ["203.0.113.2/24", INTERNET_IP6 + "/64"])
        self._link(self.exit, "x-n", [EXIT_INTERNET_IP + "/24"], self.internet, "n-x", [INTERNET_IP + "/24"])
        for ns, via4, via6 in ((self.client, ISP_RESOLVER, ISP_RESOLVER6),
                               (self.isp, "203.0.113.2", INTERNET_IP6),
                               (self.exit, INTERNET_IP, None)):
            run("ip", "-n", ns, "route", "add", "default", "via", via4)
            if via6:
                run("ip", "-n", ns, "-6", "route", "add", "default", "via", via6)
        # The internet routes between the ISP and the exit; the ISP's
        # customers' IPv6 prefix is routed to it, their IPv4 hides behind it.
        run("ip", "-n", self.internet, "-6", "route", "add", "2001:db8:200::/64", "via", "2001:db8:203::1")
        for ns in (self.isp, self.internet, self.exit):
            self.exec_in(ns, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        for ns in (self.isp, self.internet):
            self.exec_in(ns, "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
        self.exec_in(self.isp, "iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "i-n", "-j", "MASQUERADE")
        self.exec_in(self.exit, "iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "x-n", "-j", "MASQUERADE")
        self.exec_in(self.isp, "nft", "-f", "-", input=ISP_COUNTERS)

        for n in range(self.exit_count):
            self._exit_interface(n)

        self._name_server(self.isp, [ISP_RESOLVER, ISP_RESOLVER6], ISP_ANSWER)
        self._name_server(self.exit, [exit_resolver(n) for n in range(self.exit_count)], EXIT_ANSWER)
        # What `ip netns exec` lays over /etc for the client alone: the
        # ISP's resolver, and no name server of the host's.
        if not os.path.isdir(NETNS_ETC):
            os.mkdir(NETNS_ETC)
            self.etc_made.append(NETNS_ETC)
        view = os.path.join(NETNS_ETC, self.client)
        os.mkdir(view)
        self.etc_made.insert(0, view)
        with open(os.path.join(view, "hosts"), "w") as f:
            f.write(CLIENT_HOSTS)
        with open(os.path.join(view, "resolv.conf"), "w") as f:
            f.write(CLIENT_RESOLV_CONF)

    def _link(self, ns_a, name_a, addrs_a, ns_b, name_b, addrs_b):
        # Made directly inside the namespaces: no name ever appears on the host.
        run("ip", "link", "add", name_a, "netns", ns_a, "type", "veth", "peer", "name", name_b, "netns", ns_b)
        for ns, name, addrs in ((ns_a, name_a, addrs_a), (ns_b, name_b, addrs_b)):
            for addr in addrs:
                # No duplicate address detection: an address is usable at once.
                run("ip", "-n", ns, "addr", "add", addr, "dev", name, *(["nodad"] if ":" in addr else []))
            run("ip", "-n", ns, "link", "set", name, "up")

    def _exit_interface(self, n):
        """The exit's WireGuard interface for place N: a server of its own
        (key, port, tunnel network), as every place of a real service has."""
        iface = self.exit_iface + (f"x{n}" if n else "")
        private, public = wg_keypair()
        # In the foreground, so it stays our child and we hold its pid.
        self.start(f"wireguard-go {iface}", ["ip", "netns", "exec", self.exit, "wireguard-go", "-f", iface],
                   ready=lambda _: os.path.exists(f"{WG_SOCKETS}/{iface}.sock"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.exec_in(self.exit, "wg", "set", iface, "listen-port", str(EXIT_PORT + n), "private-key", "/dev/stdin",
                     input=private + "\n")
        run("ip", "-n", self.exit, "addr", "add", exit_resolver(n) + "/24", "dev", iface)
        run("ip", "-n", self.exit, "link", "set", iface, "up")
        self.exits.append({"iface": iface, "public": public, "endpoint": f"{EXIT_INTERNET_IP}:{EXIT_PORT + n}"})

    def _name_server(self, ns, addresses, answer):
        """dnsmasq answering WHICH_RESOLVER with `answer` on `addresses`, and
        nothing else: it asks no server of its own (never the host's) and
        reads none of the host's files."""
        listen = [f"--listen-address={a}" for a in addresses]
        self.start(f"dnsmasq in {ns}",
                   ["ip", "netns", "exec", ns, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                    "--no-resolv", "--no-hosts", "--no-poll", "--bind-interfaces", *listen, "--pid-file=",
                    "--user=root", "--group=root", f"--address=/{WHICH_RESOLVER}/{answer}"],
                   ready=lambda proc: listens(proc.pid, 53),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def exec_in(self, ns, *cmd, input=None, check=True):
        return run("ip", "netns", "exec", ns, *cmd, input=input, check=check)

    def start(self, name, cmd, ready=None, **popen):
        proc = subprocess.Popen(cmd, **popen)
        self.procs.append((name, proc))
        deadline = time.monotonic() + 10
        while ready is not None and not ready(proc):
            if proc.poll() is not None:
                raise RuntimeError(f"{name} exited {proc.returncode} while starting")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} did not get ready within 10 s")
            time.sleep(0.05)
        return proc

    def start_server(self, ns, *args):
        """A standin.py server inside `ns`; gives its port."""
        proc = self.start(f"standin {args[0]}", ["ip", "netns", "exec", ns, "python3", "-u",
                                                 os.path.join(HERE, "standin.py"), *args],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"standin {args[0]} did not start")
        return json.loads(line)["port"]

    def scratch_dir(self):
        if self.scratch is None:
            self.scratch = tempfile.mkdtemp(prefix="qv-lab-")
        return self.scratch

    def serve_service(self, spec):
        """standin.py's VPN service inside the client namespace, answering
        from `spec` ({"cities": {CITY: PROFILE}, "confs": {PROFILE: TEXT}});
        gives its API base URL."""
        spec_file = os.path.join(self.scratch_dir(), "service.json")
        with open(spec_file, "w") as f:
            json.dump(spec, f)
        return f"http://127.0.0.1:{self.start_server(self.client, 'service', spec_file)}"

    def add_client(self, host, dns=None, allowed_ips="0.0.0.0/0", place=0):
        """A device of the client: a key pair that the exit's server for
        `place` accepts from its tunnel address .HOST; gives the
        configuration for it, with a `DNS =` line when `dns` names servers."""
        server = self.exits[place]
        private, public = wg_keypair()
        address = f"10.{201 + place}.0.{host}"
        self.exec_in(self.exit, "wg", "set", server["iface"], "peer", public, "allowed-ips", address + "/32")
        self.peers[public] = address
        conf = (f"[Interface]\nPrivateKey = {private}\nAddress = {address}/32\n"
                + (f"DNS = {dns}\n" if dns else "") +
                f"\n[Peer]\nPublicKey = {server['public']}\nEndpoint = {server['endpoint']}\n"
                f"AllowedIPs = {allowed_ips}\n")
        return conf, public

    def serve_geolocation(self):
        """The compiled-in geolocation service, as the client namespace sees
        it: its name resolves to the internet namespace, where it answers over
        TLS with a certificate of the lab's own authority, which only programs
        in the client namespace trust (next to the system's authorities).
        Nothing of the host's own /etc changes: `ip netns exec` lays these
        files over /etc for the client namespace alone."""
        ca_key, ca, key, csr, cert, ext = (os.path.join(self.scratch_dir(), n) for n in
                                           ("ca.key", "ca.pem", "geo.key", "geo.csr", "geo.pem", "geo.ext"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
            "-days", "2", "-subj", "/CN=Quarvelin lab authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={GEO_HOST}")
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{GEO_HOST}\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)

        view = os.path.join(NETNS_ETC, self.client)
        with open(os.path.join(view, "hosts"), "a") as f:
            f.write(f"{INTERNET_IP} {GEO_HOST}\n")
        ssl_dir = os.path.join(view, "ssl")
        os.makedirs(os.path.join(ssl_dir, "certs"))
        if os.path.exists("/etc/ssl/openssl.cnf"):
            shutil.copy("/etc/ssl/openssl.cnf", ssl_dir)
        with open(os.path.join(ssl_dir, "certs", "ca-certificates.crt"), "w") as bundle:
            if os.path.exists(SYSTEM_CA_BUNDLE):
                with open(SYSTEM_CA_BUNDLE) as system:
                    bundle.write(system.read())
            with open(ca) as lab:
                bundle.write(lab.read())
        self.start_server(self.internet, "geo", f"{INTERNET_IP},{INTERNET_IP6}", "443", cert, key)
        return f"https://{GEO_HOST}/"

    def start_devservice(self, binary, port=8787):
        """The local service in exit mode, inside the client namespace at the
        address the program has compiled in: its profiles are peers of the
        lab's exit, with its name server for DNS. Gives the API base URL."""
        proc = self.start("qv-devservice", ["ip", "netns", "exec", self.client, binary, "--port", str(port),
                                            "--geo-port", "0", "--exit-interface", self.exit_iface,
                                            "--exit-endpoint", EXIT_ENDPOINT, "--exit-address", EXIT_INTERNET_IP,
                                            "--exit-dns", EXIT_RESOLVER],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("qv-devservice did not start in exit mode")
        return json.loads(line)["api"]

    def run_in_client(self, cmd, **popen):
        """Starts a program inside the client namespace; the lab stops it by
        its pid when it closes, if it is still running."""
        return self.start(os.path.basename(cmd[0]), ["ip", "netns", "exec", self.client, *cmd], **popen)

    def drop_peers(self):
        """The exit forgets every client: a tunnel to it carries nothing more."""
        for server in self.exits:
            for peer in self.exec_in(self.exit, "wg", "show", server["iface"], "peers").stdout.split():
                self.exec_in(self.exit, "wg", "set", server["iface"], "peer", peer, "remove")

    # -- looking ----------------------------------------------------------
    def client_has_tunnel(self):
        return self.exec_in(self.client, "ip", "link", "show", TUNNEL_IFACE, check=False).returncode == 0

    def client_tunnel_public_key(self):
        r = self.exec_in(self.client, "wg", "show", TUNNEL_IFACE, "public-key", check=False)
        return r.stdout.strip() if r.returncode == 0 else None

    def probe(self, probes):
        """Runs leak_probe.py in the client namespace with `probes`; gives its
        results, one a probe, in order."""
        timeout = 30 + max((p.get("timeout", 3) for p in probes), default=0)
        r = subprocess.run(["ip", "netns", "exec", self.client, "python3", os.path.join(HERE, "leak_probe.py")],
                           input=json.dumps(probes), capture_output=True, text=True, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(f"leak_probe.py exited {r.returncode}: {r.stderr.strip()}")
        return json.loads(r.stdout)

    def reset_leak_counters(self):
        self.exec_in(self.isp, "nft", "reset", "counters", "table", "inet", "qvlab")

    def leak_counters(self):
        """Packets the client sent the ISP since the last reset:
        {"tunnel": N, "leaked4": N, "leaked6": N, "leaked_dns": N}, the last
        the name server queries among the leaked."""
        out = json.loads(self.exec_in(self.isp, "nft", "-j", "list", "counters", "table", "inet", "qvlab").stdout)
        return {c["counter"]["name"]: c["counter"]["packets"] for c in out["nftables"] if "counter" in c}

    def client_resolv_conf(self):
        """The client's /etc/resolv.conf, byte for byte."""
        with open(os.path.join(NETNS_ETC, self.client, "resolv.conf"), "rb") as f:
            return f.read()

    def client_network(self):
        """What a tunnel adds to the client namespace and must take away
        again: links, addresses, routes of every table, rules, firewall."""
        views = {}
        for name, cmd in (("links", ["ip", "-o", "link", "show"]), ("addresses", ["ip", "-o", "addr", "show"]),
                          ("routes", ["ip", "route", "show", "table", "all"]),
                          ("routes6", ["ip", "-6", "route", "show", "table", "all"]),
                          ("rules", ["ip", "rule", "show"]), ("rules6", ["ip", "-6", "rule", "show"]),
                          ("firewall", ["nft", "list", "tables"])):
            out = self.exec_in(self.client, *cmd).stdout
            # Address lifetimes, queue lengths and link numbers change from
            # one interface of a name to the next; link-local addresses come
            # and go by themselves.
            views[name] = sorted(re.sub(r"^\d+: |@if\d+", "", l.split(" valid_lft")[0].split(" qlen")[0])
                                 for l in out.splitlines() if "fe80::" not in l)
        return views

    def helper_files(self):
        """What the tunnel helper keeps under /run, and the client tunnel's
        WireGuard socket: file names only."""
        names = sorted(os.listdir(HELPER_DIR)) if os.path.isdir(HELPER_DIR) else []
        return names + (["wireguard socket"] if os.path.exists(self.client_socket) else [])

    def namespace_inodes(self):
        inodes = set()
        for ns in self.namespaces:
            try:
                inodes.add(os.stat(f"/run/netns/{ns}").st_ino)
            except FileNotFoundError:
                pass
        return inodes

    def processes_inside(self):
        """Pids of every process whose network namespace is one of ours
        (wireguard-go started by wg-quick among them)."""
        return processes_in(self.namespace_inodes())

    # -- taking down --------------------------------------------------------
    def close(self):
        """Removes everything, whatever state the lab is in."""
        # The client's tunnel first: deleting its interface ends the
        # wireguard-go that wg-quick started, which removes its socket.
        if self.client in self.namespaces:
            run("ip", "-n", self.client, "link", "del", TUNNEL_IFACE, check=False)
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            if proc.stdout:
                proc.stdout.close()
        self.procs = []
        # Anything else still inside, found by its namespace, by pid.
        for pid in self.processes_inside():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while self.processes_inside() and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self.processes_inside():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for ns in reversed(self.namespaces):
            run("ip", "netns", "del", ns, check=False)
        self.namespaces = []
        for path in self.etc_made:
            if path != NETNS_ETC:
                shutil.rmtree(path, ignore_errors=True)
                continue
            try:
                os.rmdir(path)  # only when nothing else of anyone's is in it
            except OSError:
                pass
        self.etc_made = []
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
            self.scratch = None
        # A wireguard-go that had to be killed leaves its socket behind, and
        # the next one of that name would not start.
        for path in [f"{WG_SOCKETS}/{server['iface']}.sock" for server in self.exits] + [self.client_socket]:
            if os.path.exists(path):
                os.remove(path)
        self.exits = []
        # The tunnel helper's files about the lab's tunnel, if a test left them.
        if os.path.isdir(HELPER_DIR):
            if self.helper_files_before is None:
                shutil.rmtree(HELPER_DIR, ignore_errors=True)
            else:
                for name in set(os.listdir(HELPER_DIR)) - self.helper_files_before:
                    os.remove(os.path.join(HELPER_DIR, name))
