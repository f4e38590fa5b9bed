"""The bearer token stays with the service: certificates are checked, and a
redirect to another origin does not carry the Authorization header."""

import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest
import http.server

from harness import SOURCE_DIR, Bridge, ScriptedServer, linux_only

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")


class Redirects(unittest.TestCase):
    def test_token_is_not_forwarded_to_another_origin(self):
        elsewhere = ScriptedServer(lambda req: (200, b'{"where": "elsewhere"}'))

        def service(req):
            if req.path == "/api/login":
                return 200, b'{"token": "secret-token"}'
            if req.path == "/api/me":
                return 302, b"", {"Location": elsewhere.url + "/landing"}
            if req.path == "/api/locations":
                return 307, b"", {"Location": "/api/locations-moved"}
            return 200, b'{"where": "same origin"}'

        server = ScriptedServer(service)
        bridge = Bridge()
        try:
            self.assertTrue(bridge.call("api_login", {"apiBase": server.url, "username": "u", "password": "p"}).ok)
            self.assertEqual(bridge.call("api_me").value, {"where": "elsewhere"})
            self.assertNotIn("Authorization", elsewhere.requests[0].headers)
            # Within the service's own origin the header goes along.
            self.assertEqual(bridge.call("api_locations").value, {"where": "same origin"})
            self.assertEqual(server.requests[-1].path, "/api/locations-moved")
            self.assertEqual(server.requests[-1].headers.get("Authorization"), "Bearer secret-token")
        finally:
            bridge.cleanup()
            server.stop()
            elsewhere.stop()


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
def tls_server(cert, key, seen):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            seen.append(self.path)
            body = b'{"token": "t"}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class Certificates(unittest.TestCase):
    def signed_for_localhost(self):
        """A test authority and a certificate it signed for "localhost" alone:
        the authority's, the certificate's and its key's files."""
        folder = tempfile.mkdtemp(prefix="qv-tls-ca-")
        self.addCleanup(shutil.rmtree, folder, True)
        ca_key, ca, key, csr, cert, ext = (os.path.join(folder, n) for n in
                                           ("ca.key", "ca.pem", "key.pem", "req.csr", "cert.pem", "ext.cnf"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "1",
                "-subj", "/CN=Quarvelin test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost\n")
        openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
                "-days", "1", "-extfile", ext)
        return ca, cert, key

    @linux_only("the Windows build trusts the system's certificate store alone and refuses --ca-file")
    def test_a_trusted_authority_vouches_only_for_the_names_it_signed(self):
        ca, cert, key = self.signed_for_localhost()
        seen = []
        httpd = tls_server(cert, key, seen)
        self.addCleanup(httpd.server_close)
        self.addCleanup(httpd.shutdown)
        port = httpd.server_address[1]
        bridge = Bridge(args=["--ca-file", ca])
        self.addCleanup(bridge.cleanup)

        r = bridge.call("api_login", {"apiBase": f"https://localhost:{port}", "username": "u", "password": "p"})
        self.assertEqual(r.value, "u", "the name it was signed for is trusted")
        self.assertEqual(seen, ["/api/login"])
        base = f"https://127.0.0.1:{port}"
        r = bridge.call("api_login", {"apiBase": base, "username": "u", "password": "p"})
        self.assertEqual(r.err, f"cannot reach api: error sending request for url ({base}/api/login)")
        self.assertEqual(seen, ["/api/login"], "no request may cross to a host the certificate does not name")

    @linux_only("the Windows build trusts the system's certificate store alone and refuses --ca-file")
    @unittest.skipUnless(shutil.which("node"), "needs node for a service that speaks HTTP/2")
    def test_sign_in_over_http2(self):
        ca, cert, key = self.signed_for_localhost()
        service = subprocess.Popen(["node", os.path.join(FIXTURES, "h2_service.mjs"), cert, key],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.stdout.close)
        self.addCleanup(service.wait)
        self.addCleanup(service.kill)
        port = int(service.stdout.readline())
        bridge = Bridge(args=["--ca-file", ca])
        self.addCleanup(bridge.cleanup)
        r = bridge.call("api_login", {"apiBase": f"https://localhost:{port}", "username": "u", "password": "p"})
        self.assertEqual(r.value, "u")
        self.assertEqual(service.stdout.readline(), "2.0 POST /api/login\n")
        self.assertEqual(bridge.call("api_me").value, {"token": "h2-token"}, "and the next request too")

    def test_an_untrusted_certificate_is_a_send_failure(self):
        folder = tempfile.mkdtemp(prefix="qv-tls-")
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        seen = []
        httpd = tls_server(cert, key, seen)
        base = f"https://127.0.0.1:{httpd.server_address[1]}"
        bridge = Bridge()
        try:
            r = bridge.call("api_login", {"apiBase": base, "username": "u", "password": "p"})
            self.assertEqual(r.err, f"cannot reach api: error sending request for url ({base}/api/login)")
            self.assertEqual(seen, [], "no request may cross an unverified connection")
        finally:
            bridge.cleanup()
            httpd.shutdown()
            httpd.server_close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
