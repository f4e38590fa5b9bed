"""Tries to get packets out of the namespace it runs in, the ways traffic
leaks around a tunnel, and says which got an answer. Run inside the lab's
client namespace with `ip netns exec`; reads a JSON list of probes on
standard input, tries them all at once, and prints a JSON list of results
in the same order: {"label", "reached", "answer", "error"}.

Probes (every one may have a "label" to tell it by, and "device": a socket bound to that interface with
SO_BINDTODEVICE, around whatever the routing tables say; and "timeout" in
seconds):
  {"kind": "http", "host": ADDRESS, "port": N}
        GET / from the lab's geolocation endpoint; the answer is the address
        it saw the request come from
  {"kind": "dns", "server": ADDRESS, "name": NAME, "tcp": BOOL}
        one query for NAME's IPv4 address straight to a name server, over
        UDP or TCP; the answer is the address it gave
  {"kind": "resolve", "name": NAME}
        the system's resolver, as every program uses it (/etc/resolv.conf);
        the answer is the address it gave
"""

import json
import socket
import struct
import sys
import threading


def open_socket(address, kind, probe):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, kind)
    sock.settimeout(probe.get("timeout", 3))
    if probe.get("device"):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, probe["device"].encode())
    return sock


def receive_all(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise OSError("the server closed the connection mid-answer")
        data += chunk
    return data


def http(probe):
    with open_socket(probe["host"], socket.SOCK_STREAM, probe) as sock:
        sock.connect((probe["host"], probe["port"]))
        sock.sendall(b"GET / HTTP/1.0\r\nHost: lab\r\n\r\n")
        reply = receive_all(sock)
    head, _, body = reply.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/"):
        raise OSError(f"not an HTTP answer: {reply[:40]!r}")
    return json.loads(body)["ip"]


def dns_query(name, query_id):
    labels = b"".join(bytes([len(part)]) + part.encode() for part in name.split("."))
    # One question, recursion desired, for an A record of class IN.
    return struct.pack(">HHHHHH", query_id, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack(">HH", 1, 1)


def first_address(reply, query_id):
    got_id, flags, questions, answers = struct.unpack(">HHHH", reply[:8])
    if got_id != query_id:
        raise OSError("an answer to another query")
    if flags & 0x000F:
        raise OSError(f"the server answered with error code {flags & 0x000F}")
    at = 12
    for _ in range(questions):
        while reply[at] != 0:
            at += 1 + reply[at]
        at += 5
    for _ in range(answers):
        # Names in answers are compressed pointers or labels.
        while reply[at] != 0 and reply[at] & 0xC0 != 0xC0:
            at += 1 + reply[at]
        at += 2 if reply[at] & 0xC0 == 0xC0 else 1
        rtype, _, _, length = struct.unpack(">HHIH", reply[at:at + 10])
        at += 10
        if rtype == 1 and length == 4:
            return socket.inet_ntoa(reply[at:at + 4])
        at += length
    raise OSError("no address in the answer")


def dns(probe):
    query_id = 0x5157
    query = dns_query(probe["name"], query_id)
    server = (probe["server"], 53)
    if probe.get("tcp"):
        with open_socket(probe["server"], socket.SOCK_STREAM, probe) as sock:
            sock.connect(server)
            # Over TCP every message has its length in front; the server
            # keeps the connection open for more.
            sock.sendall(struct.pack(">H", len(query)) + query)
            length, = struct.unpack(">H", receive_exactly(sock, 2))
            reply = receive_exactly(sock, length)
        return first_address(reply, query_id)
    with open_socket(probe["server"], socket.SOCK_DGRAM, probe) as sock:
        sock.sendto(query, server)
        return first_address(sock.recv(4096), query_id)


def resolve(probe):
    infos = socket.getaddrinfo(probe["name"], None, socket.AF_INET, socket.SOCK_DGRAM)
    return infos[0][4][0]


KINDS = {"http": http, "dns": dns, "resolve": resolve}


def attempt(probe, result):
    try:
        result["answer"] = KINDS[probe["kind"]](probe)
        result["reached"] = True
    except (OSError, ValueError, KeyError, IndexError, struct.error) as e:
        result["error"] = f"{type(e).__name__}: {e}"


def main():
    probes = json.load(sys.stdin)
    results = [{"label": p.get("label", p["kind"]), "reached": False, "answer": None, "error": None} for p in probes]
    threads = [threading.Thread(target=attempt, args=(p, r)) for p, r in zip(probes, results)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    json.dump(results, sys.stdout)
    print()


if __name__ == "__main__":
    main()
