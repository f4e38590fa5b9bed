"""Small servers for the namespace tests, each run with `ip netns exec`:

  standin.py service SPEC_FILE   the VPN service, on 127.0.0.1 inside the
                                 client namespace: sign-in, /api/connect
                                 naming the profile of the city, the
                                 configuration download, /api/disconnect
  standin.py geo ADDRESS[,ADDRESS...] [PORT CERT KEY]
                                 the geolocation endpoint, answering every
                                 caller with its own address and the lab's
                                 place, on one port of each address (IPv4
                                 or IPv6); over TLS on PORT when given a
                                 certificate and its key

Each prints {"port": N} on its first line once it listens. SPEC_FILE is JSON:
{"cities": {CITY: PROFILE}, "confs": {PROFILE: TEXT}}.
"""

import http.server
import json
import socket
import ssl
import sys
import threading
import urllib.parse


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(n) or b"{}") if n else {}


def service(spec_file):
    with open(spec_file) as f:
        spec = json.load(f)

    class Service(Quiet):
        def authorised(self):
            return self.headers.get("Authorization") == "Bearer netns-token"

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            body = self.body()
            if path == "/api/login":
                return self.reply(200, {"token": "netns-token"})
            if not self.authorised():
                return self.reply(401, {"error": "unauthorized"})
            if path == "/api/connect":
                profile = spec["cities"].get(body.get("city", ""))
                if profile is None:
                    return self.reply(404, {"error": "no such location"})
                return self.reply(200, {"profile": profile})
            if path == "/api/disconnect":
                return self.reply(200, {"ok": True})
            self.reply(404, {"error": "not found"})

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            prefix = "/api/my/devices/"
            if not self.authorised():
                return self.reply(401, {"error": "unauthorized"})
            if path.startswith(prefix) and path.endswith("/wireguard"):
                name = urllib.parse.unquote(path[len(prefix):-len("/wireguard")])
                if name in spec["confs"]:
                    return self.reply(200, spec["confs"][name].encode(), "text/plain; charset=utf-8")
            self.reply(404, {"error": "not found"})

    return http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)


# Where the lab's one exit is, as far as anyone measuring from the internet
# namespace can tell.
LAB_PLACE = {"city": "Lab Exit", "region": "", "country": "Quarvelin Lab", "country_code": "QL",
             "connection": {"isp": "Quarvelin lab network", "org": "Quarvelin lab network"}}


class IPv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def geo(addresses, port=0, cert=None, key=None):
    class Geo(Quiet):
        def do_GET(self):
            ip = self.client_address[0]
            self.reply(200, {"success": True, "ip": ip, "type": "IPv6" if ":" in ip else "IPv4", **LAB_PLACE})

    servers = []
    for address in addresses.split(","):
        # Every address on the port the first one got.
        port = servers[0].server_address[1] if servers else int(port)
        server = (IPv6Server if ":" in address else http.server.ThreadingHTTPServer)((address, port), Geo)
        if cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            server.socket = ctx.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    return servers


def main():
    servers = [service(sys.argv[2])] if sys.argv[1] == "service" else geo(*sys.argv[2:])
    for server in servers:
        server.daemon_threads = True
    print(json.dumps({"port": servers[0].server_address[1]}), flush=True)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
