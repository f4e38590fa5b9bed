"""Three network namespaces joined by veth links, for testing a tunnel that
really carries traffic: the client (where the program runs), the exit (a
userspace WireGuard peer, NAT to the internet) and the internet (where the
geolocation endpoint lives). Nothing of the machine's own network is
changed. Everything made is recorded as it is made, and close() removes all
of it, processes by their pid, also after a failed or partial setup.

Addresses: client 10.200.0.2 — exit 10.200.0.1 (WireGuard on :51820, tunnel
subnet 10.201.0.0/24 with the exit at .1) — exit's internet side
198.51.100.1 — internet 198.51.100.2."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

EXIT_ENDPOINT = "10.200.0.1:51820"
EXIT_INTERNET_IP = "198.51.100.1"
INTERNET_IP = "198.51.100.2"
TUNNEL_IFACE = "quarvelin-vpn"
WG_SOCKETS = "/var/run/wireguard"
HELPER_CONF = "/run/quarvelin-vpn/quarvelin-vpn.conf"
HERE = os.path.dirname(os.path.abspath(__file__))
# The geolocation service the program has compiled in; in the lab its name
# points into the internet namespace.
GEO_HOST = "ipwho.is"
# Where `ip netns exec` finds files it puts over /etc for one namespace.
NETNS_ETC = "/etc/netns"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def run(*cmd, input=None, check=True):
    r = subprocess.run(list(cmd), input=input, capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited {r.returncode}: {r.stderr.strip()}")
    return r


def wg_keypair():
    private = run("wg", "genkey").stdout.strip()
    public = run("wg", "pubkey", input=private + "\n").stdout.strip()
    return private, public


class Lab:
    def __init__(self):
        tag = str(os.getpid() % 100000)
        self.client, self.exit, self.internet = f"qvc{tag}", f"qvx{tag}", f"qvn{tag}"
        self.exit_iface = f"qvwg{tag}"  # wireguard-go's socket names are machine-wide
        self.namespaces = []
        self.procs = []  # (name, Popen)
        self.peers = {}
        self.scratch = None  # certificates and keys of the lab's own authority
        self.etc_made = []  # /etc/netns entries we made, to remove again
        # The client's tunnel has the program's fixed name, and a userspace
        # WireGuard keeps its socket under that name machine-wide: never
        # touch one that is not ours.
        self.client_socket = f"{WG_SOCKETS}/{TUNNEL_IFACE}.sock"
        if os.path.exists(self.client_socket) or os.path.exists(HELPER_CONF):
            raise RuntimeError(f"a {TUNNEL_IFACE} tunnel runs on this machine already")
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    # -- building -------------------------------------------------------
    def _build(self):
        for ns in (self.client, self.exit, self.internet):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        self._link(self.client, "c-x", "10.200.0.2/24", self.exit, "x-c", "10.200.0.1/24")
        self._link(self.exit, "x-n", EXIT_INTERNET_IP + "/24", self.internet, "n-x", INTERNET_IP + "/24")
        self.exec_in(self.exit, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        self.exec_in(self.exit, "iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "x-n", "-j", "MASQUERADE")

        self.exit_private, self.exit_public = wg_keypair()
        # In the foreground, so it stays our child and we hold its pid.
        self.start(f"wireguard-go {self.exit_iface}",
                   ["ip", "netns", "exec", self.exit, "wireguard-go", "-f", self.exit_iface],
                   ready=lambda: os.path.exists(f"{WG_SOCKETS}/{self.exit_iface}.sock"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.exec_in(self.exit, "wg", "set", self.exit_iface, "listen-port", "51820", "private-key", "/dev/stdin",
                     input=self.exit_private + "\n")
        run("ip", "-n", self.exit, "addr", "add", "10.201.0.1/24", "dev", self.exit_iface)
        run("ip", "-n", self.exit, "link", "set", self.exit_iface, "up")

    def _link(self, ns_a, name_a, addr_a, ns_b, name_b, addr_b):
        # Made directly inside the namespaces: no name ever appears on the host.
        run("ip", "link", "add", name_a, "netns", ns_a, "type", "veth", "peer", "name", name_b, "netns", ns_b)
        for ns, name, addr in ((ns_a, name_a, addr_a), (ns_b, name_b, addr_b)):
            run("ip", "-n", ns, "addr", "add", addr, "dev", name)
            run("ip", "-n", ns, "link", "set", name, "up")

    def exec_in(self, ns, *cmd, input=None, check=True):
        return run("ip", "netns", "exec", ns, *cmd, input=input, check=check)

    def start(self, name, cmd, ready=None, **popen):
        proc = subprocess.Popen(cmd, **popen)
        self.procs.append((name, proc))
        deadline = time.monotonic() + 10
        while ready is not None and not ready():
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

    def add_client(self, host):
        """A device of the client: a key pair the exit accepts from
        10.201.0.HOST; gives the configuration for it."""
        private, public = wg_keypair()
        address = f"10.201.0.{host}"
        self.exec_in(self.exit, "wg", "set", self.exit_iface, "peer", public, "allowed-ips", address + "/32")
        self.peers[public] = address
        conf = (f"[Interface]\nPrivateKey = {private}\nAddress = {address}/32\n\n"
                f"[Peer]\nPublicKey = {self.exit_public}\nEndpoint = {EXIT_ENDPOINT}\nAllowedIPs = 0.0.0.0/0\n")
        return conf, public

    def serve_geolocation(self):
        """The compiled-in geolocation service, as the client namespace sees
        it: its name resolves to the internet namespace, where it answers over
        TLS with a certificate of the lab's own authority, which only programs
        in the client namespace trust (next to the system's authorities).
        Nothing of the host's own /etc changes: `ip netns exec` lays these
        files over /etc for the client namespace alone."""
        self.scratch = tempfile.mkdtemp(prefix="qv-lab-")
        ca_key, ca, key, csr, cert, ext = (os.path.join(self.scratch, n) for n in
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
        if not os.path.isdir(NETNS_ETC):
            os.mkdir(NETNS_ETC)
            self.etc_made.append(NETNS_ETC)
        os.mkdir(view)
        self.etc_made.insert(0, view)
        with open(os.path.join(view, "hosts"), "w") as f:
            f.write(f"127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n{INTERNET_IP} {GEO_HOST}\n")
        # No name server answers in the lab: ask one that refuses at once
        # rather than wait on the host's.
        with open(os.path.join(view, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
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
        self.start_server(self.internet, "geo", INTERNET_IP, "443", cert, key)
        return f"https://{GEO_HOST}/"

    def start_devservice(self, binary, port=8787):
        """The local service in exit mode, inside the client namespace at the
        address the program has compiled in: its profiles are peers of the
        lab's exit. Gives the API base URL."""
        proc = self.start("qv-devservice", ["ip", "netns", "exec", self.client, binary, "--port", str(port),
                                            "--geo-port", "0", "--exit-interface", self.exit_iface,
                                            "--exit-endpoint", EXIT_ENDPOINT, "--exit-address", EXIT_INTERNET_IP],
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
        out = self.exec_in(self.exit, "wg", "show", self.exit_iface, "peers").stdout.split()
        for peer in out:
            self.exec_in(self.exit, "wg", "set", self.exit_iface, "peer", peer, "remove")

    # -- looking ----------------------------------------------------------
    def client_has_tunnel(self):
        return self.exec_in(self.client, "ip", "link", "show", TUNNEL_IFACE, check=False).returncode == 0

    def client_tunnel_public_key(self):
        r = self.exec_in(self.client, "wg", "show", TUNNEL_IFACE, "public-key", check=False)
        return r.stdout.strip() if r.returncode == 0 else None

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
        inodes = self.namespace_inodes()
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
        # A wireguard-go that had to be killed leaves its socket behind, and
        # the next one of that name would not start.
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
        # The tunnel helper's copy of the configuration, if a test left it.
        for path in (f"{WG_SOCKETS}/{self.exit_iface}.sock", self.client_socket, HELPER_CONF):
            if os.path.exists(path):
                os.remove(path)
