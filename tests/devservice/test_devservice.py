"""Black-box tests of qv-devservice: a real process on 127.0.0.1, spoken to over HTTP."""

import base64
import json
import os
import re
import signal
import subprocess
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

BUILD_DIR = os.environ.get("QV_BUILD_DIR", "build")
BINARY = os.path.join(BUILD_DIR, "qv-devservice")
USER = "tester"
PASSWORD = "pass word ü"
EXIT_DELAY_MS = 200

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + bytes(50)
JPEG = b"\xff\xd8\xff\xe0" + bytes(40)

# Requests must reach the local service directly even when a proxy is configured.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def x25519_public(private_key: bytes) -> bytes:
    """Curve25519 scalar multiplication with the base point (RFC 7748), to check the keys are a real pair."""
    p = 2**255 - 19
    k = bytearray(private_key)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    scalar = int.from_bytes(k, "little")
    x1, x2, z2, x3, z3, swap = 9, 1, 0, 9, 1, 0
    for t in reversed(range(255)):
        bit = (scalar >> t) & 1
        swap ^= bit
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = bit
        a, b = (x2 + z2) % p, (x2 - z2) % p
        aa, bb = a * a % p, b * b % p
        e = (aa - bb) % p
        c, d = (x3 + z3) % p, (x3 - z3) % p
        da, cb = d * a % p, c * b % p
        x3 = (da + cb) ** 2 % p
        z3 = x1 * (da - cb) ** 2 % p
        x2 = aa * bb % p
        z2 = e * (aa + 121665 * e) % p
    if swap:
        x2, z2 = x3, z3
    return (x2 * pow(z2, p - 2, p) % p).to_bytes(32, "little")


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Service:
    """One qv-devservice process with free ports."""

    def __init__(self, *extra):
        self.proc = subprocess.Popen(
            [BINARY, "--port", "0", "--geo-port", "0", "--exit-delay-ms", str(EXIT_DELAY_MS),
             "--user", USER, "--password", PASSWORD, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.ports_line = self.proc.stdout.readline().decode("utf-8")
        ports = json.loads(self.ports_line)
        self.api = ports["api"]
        self.geo = ports["geo"]
        self.token = None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return self.proc.returncode, err.decode("utf-8", "replace")

    def request(self, method, path, body=None, token="session", content_type=None, base=None):
        if token == "session":
            token = self.token
        headers = {}
        data = None
        if isinstance(body, (bytes, bytearray)):
            data = bytes(body)
            headers["Content-Type"] = content_type or "application/octet-stream"
        elif body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request((base or self.api) + path, data=data, method=method, headers=headers)
        try:
            with OPENER.open(req, timeout=10) as resp:
                return Reply(resp.status, resp.headers, resp.read())
        except urllib.error.HTTPError as e:
            return Reply(e.code, e.headers, e.read())

    def login(self):
        r = self.request("POST", "/api/login", {"username": USER, "password": PASSWORD}, token=None)
        assert r.status == 200, r.body
        self.token = r.json()["token"]
        return self.token

    def geo_answer(self):
        r = self.request("GET", "", token=None, base=self.geo)
        assert r.status == 200, r.body
        return r.json()

    def locations(self):
        r = self.request("GET", "/api/locations")
        assert r.status == 200, r.body
        return r.json()["locations"]


def quote(name):
    return urllib.parse.quote(name, safe="")


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.svc = Service()
        self.svc.login()

    def tearDown(self):
        # A clean exit on SIGTERM also proves the process survived every request
        # (and, in sanitizer builds, that no report was raised).
        code, err = self.svc.stop()
        self.assertEqual(code, 0, err[-3000:])
        self.assertNotIn("runtime error", err)

    def assertJsonError(self, reply, status):
        self.assertEqual(reply.status, status, reply.body)
        self.assertTrue(reply.headers["Content-Type"].startswith("application/json"), reply.headers["Content-Type"])
        err = reply.json().get("error")
        self.assertIsInstance(err, str)
        self.assertTrue(err)
        return err


class ProcessTest(unittest.TestCase):
    def test_ports_line_log_and_clean_exit(self):
        svc = Service()
        self.assertRegex(svc.ports_line,
                         r'^\{"api":"http://127\.0\.0\.1:\d+","geo":"http://127\.0\.0\.1:\d+/"\}\n$')
        token = svc.login()
        svc.request("GET", "/api/me")
        svc.request("GET", "/api/nope")
        code, err = svc.stop()
        self.assertEqual(code, 0)
        self.assertIn("POST /api/login 200", err)
        self.assertIn("GET /api/me 200", err)
        self.assertIn("GET /api/nope 404", err)
        self.assertNotIn(token, err)
        self.assertNotIn(PASSWORD, err)

    def test_both_ports_hold_a_burst_of_a_thousand_connections(self):
        # The backlog of a listening socket is what `ss` shows as its send queue.
        svc = Service()
        try:
            for url in (svc.api, svc.geo):
                port = urllib.parse.urlsplit(url).port
                out = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True,
                                     check=True).stdout.split()
                self.assertGreaterEqual(int(out[2]), 1000, out)
        finally:
            svc.stop()

    def test_bad_command_lines_are_refused(self):
        for args in (["--port", "70000"], ["--port"], ["--exit-delay-ms", "-1"], ["--frobnicate"],
                     ["--port", "9000", "--geo-port", "9000"]):
            with self.subTest(args=args):
                proc = subprocess.run([BINARY, *args], capture_output=True, timeout=10)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"")
                self.assertIn(b"qv-devservice:", proc.stderr)


class AccountTest(ServiceTest):
    def test_login_failures(self):
        cases = [
            ({"username": USER, "password": "wrong"}, 401),
            ({"username": "demo", "password": "demo"}, 401),  # the defaults were overridden
            ({"username": USER}, 400),
            ({"username": USER, "password": 5}, 400),
            ("not json", 400),
        ]
        for body, status in cases:
            with self.subTest(body=body):
                if isinstance(body, str):
                    r = self.svc.request("POST", "/api/login", body.encode(), token=None, content_type="text/plain")
                else:
                    r = self.svc.request("POST", "/api/login", body, token=None)
                self.assertJsonError(r, status)

    def test_tokens_are_fresh_checked_and_revocable(self):
        first = self.svc.token
        second = self.svc.login()
        self.assertNotEqual(first, second)
        self.assertGreaterEqual(len(second), 32)

        protected = [("GET", "/api/me"), ("PUT", "/api/me"), ("POST", "/api/avatar"), ("DELETE", "/api/avatar"),
                     ("GET", "/api/locations"), ("GET", "/api/providers"), ("GET", "/api/profiles"),
                     ("POST", "/api/profiles"), ("DELETE", "/api/profiles/x"), ("GET", "/api/profiles/x/status"),
                     ("POST", "/api/connect"), ("POST", "/api/disconnect"), ("POST", "/api/logout"),
                     ("GET", "/api/my/devices/x/wireguard")]
        for method, path in protected:
            for token in (None, "not-a-token"):
                with self.subTest(method=method, path=path, token=token):
                    self.assertJsonError(self.svc.request(method, path, {}, token=token), 401)

        r = self.svc.request("POST", "/api/logout", token=first)
        self.assertEqual(r.status, 200)
        self.assertJsonError(self.svc.request("GET", "/api/me", token=first), 401)
        self.assertEqual(self.svc.request("GET", "/api/me", token=second).status, 200)

    def test_bare_post_without_body_is_accepted(self):
        # Some clients send POST /api/logout with no body and no Content-Length.
        import http.client
        host, port = urllib.parse.urlsplit(self.svc.api).netloc.split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=10)
        conn.putrequest("POST", "/api/logout")
        conn.putheader("Authorization", "Bearer " + self.svc.token)
        conn.endheaders()
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200, resp.read())
        conn.close()
        self.assertJsonError(self.svc.request("GET", "/api/me"), 401)

    def test_me_round_trip(self):
        me = self.svc.request("GET", "/api/me").json()
        self.assertEqual(me["username"], USER)
        self.assertEqual(me["display_name"], USER)
        self.assertEqual(me["avatar"], "ghost")
        self.assertIn("ghost", me["avatars"])
        self.assertGreater(len(me["avatars"]), 1)

        r = self.svc.request("PUT", "/api/me", {"display_name": "  Zoë Ünicode  "})
        self.assertEqual(r.status, 200, r.body)
        self.assertEqual(r.json()["display_name"], "Zoë Ünicode")
        other = next(a for a in me["avatars"] if a != "ghost")
        self.assertEqual(self.svc.request("PUT", "/api/me", {"avatar": other}).json()["avatar"], other)

        for body in ({"avatar": "u-doesnotexist.png"}, {"avatar": "../../etc/passwd"}, {"display_name": "   "},
                     {"display_name": "x" * 65}, {"display_name": 12}, {}, [1, 2]):
            with self.subTest(body=body):
                self.assertJsonError(self.svc.request("PUT", "/api/me", body), 400)
        me = self.svc.request("GET", "/api/me").json()
        self.assertEqual((me["display_name"], me["avatar"]), ("Zoë Ünicode", other))

    def test_avatar_upload_serve_and_delete(self):
        r = self.svc.request("POST", "/api/avatar", PNG)
        self.assertEqual(r.status, 200, r.body)
        png_name = r.json()["avatar"]
        self.assertRegex(png_name, r"^u-[0-9a-f]+\.png$")
        self.assertIn(png_name, r.json()["avatars"])

        r = self.svc.request("POST", "/api/avatar", JPEG)
        jpg_name = r.json()["avatar"]
        self.assertRegex(jpg_name, r"^u-[0-9a-f]+\.jpg$")
        me = self.svc.request("GET", "/api/me").json()
        self.assertEqual(me["avatar"], jpg_name)
        self.assertTrue({png_name, jpg_name} <= set(me["avatars"]))

        for name, data, ctype in ((png_name, PNG, "image/png"), (jpg_name, JPEG, "image/jpeg")):
            got = self.svc.request("GET", "/avatars/" + name, token=None)
            self.assertEqual((got.status, got.body, got.headers["Content-Type"]), (200, data, ctype))

        r = self.svc.request("DELETE", "/api/avatar")
        self.assertEqual(r.status, 200, r.body)
        self.assertEqual(r.json()["avatar"], "ghost")
        self.assertNotIn(jpg_name, r.json()["avatars"])
        self.assertIn(png_name, r.json()["avatars"])
        self.assertEqual(self.svc.request("GET", "/avatars/" + jpg_name, token=None).status, 404)
        # The current avatar is no longer an upload: nothing to remove.
        self.assertJsonError(self.svc.request("DELETE", "/api/avatar"), 409)

    def test_avatar_upload_limits(self):
        limit = 512 * 1024
        cases = [
            (b"", 400),
            (b"GIF89a" + bytes(20), 400),
            (PNG[:7], 400),
            (PNG + bytes(limit - len(PNG) + 1), 413),
            (PNG + bytes(4 * limit), 413),
        ]
        for data, status in cases:
            with self.subTest(size=len(data), start=data[:8]):
                self.assertJsonError(self.svc.request("POST", "/api/avatar", data), status)
        self.assertJsonError(self.svc.request("POST", "/api/avatar", PNG, content_type="text/plain"), 415)
        self.assertEqual(self.svc.request("GET", "/api/me").json()["avatar"], "ghost")

        r = self.svc.request("POST", "/api/avatar", PNG + bytes(limit - len(PNG)))
        self.assertEqual(r.status, 200, r.body)
        r = self.svc.request("POST", "/api/avatar", b"\xff\xd8\xff")
        self.assertEqual(r.status, 200, r.body)

    def test_avatar_images(self):
        for name in self.svc.request("GET", "/api/me").json()["avatars"]:
            with self.subTest(name=name):
                r = self.svc.request("GET", "/avatars/" + quote(name), token=None)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.headers["Content-Type"], "image/svg+xml")
                self.assertTrue(r.body.startswith(b"<svg"))
        for name in ("nobody", "..%2F..%2Fetc%2Fpasswd", "%2Fetc%2Fpasswd", "ghost.svg"):
            with self.subTest(name=name):
                self.assertJsonError(self.svc.request("GET", "/avatars/" + name, token=None), 404)


class LocationTest(ServiceTest):
    def test_locations_shape(self):
        body = self.svc.request("GET", "/api/locations").json()
        self.assertEqual(body["kinds"], ["res", "dc"])
        locs = body["locations"]
        self.assertGreaterEqual(len(locs), 18)
        keys = [(l["city"], l["kind"]) for l in locs]
        self.assertEqual(len(keys), len(set(keys)), "city and kind identify a location")
        cities = [l["city"] for l in locs]
        self.assertTrue(any(cities.count(c) == 2 for c in cities), "some city offers both kinds")
        self.assertGreaterEqual(len({l["flag"] for l in locs}), 8, "several countries")
        for loc in locs:
            with self.subTest(city=loc["city"], kind=loc["kind"]):
                self.assertIn(loc["kind"], ("res", "dc"))
                self.assertIsInstance(loc["label"], str)
                self.assertIn(loc["city"], loc["label"])
                self.assertIsNone(loc["exit_ip"])
                self.assertIsNone(loc["exit_geo"])
                self.assertIs(loc["exit_stale"], False)
                self.assertIs(loc["connected"], False)
                self.assertTrue(loc["flag"].startswith(self.svc.api + "/flags/"), loc["flag"])
        for flag in {l["flag"] for l in locs}:
            with self.subTest(flag=flag):
                r = self.svc.request("GET", flag[len(self.svc.api):], token=None)
                self.assertEqual((r.status, r.headers["Content-Type"]), (200, "image/svg+xml"))
                self.assertTrue(r.body.startswith(b"<svg"))

    def test_providers(self):
        r = self.svc.request("GET", "/api/providers")
        self.assertEqual(r.status, 200)
        self.assertEqual({p["kind"] for p in r.json()["providers"]}, {"res", "dc"})

    def test_connect_exit_appears_after_delay_and_geo_follows(self):
        home = self.svc.geo_answer()
        self.assertIs(home["success"], True)
        self.assertTrue({"ip", "city", "region", "country", "connection"} <= home.keys())
        self.assertTrue({"isp", "org"} <= home["connection"].keys())

        r = self.svc.request("POST", "/api/connect", {"city": "Tokyo", "kind": "dc"})
        self.assertEqual(r.status, 200, r.body)
        answer = r.json()
        self.assertTrue(answer["profile"])
        self.assertIsNone(answer["exit_ip"])
        self.assertIsNone(answer["exit_geo"])
        tokyo = next(l for l in self.svc.locations() if (l["city"], l["kind"]) == ("Tokyo", "dc"))
        self.assertIs(tokyo["connected"], True)
        self.assertIsNone(tokyo["exit_ip"])

        # Traffic leaves through the tunnel at once; the service learns the address later.
        exit_geo = self.svc.geo_answer()
        self.assertNotEqual(exit_geo["ip"], home["ip"])
        self.assertEqual(exit_geo["city"], "Tokyo")

        time.sleep(EXIT_DELAY_MS / 1000 + 0.15)
        locs = self.svc.locations()
        tokyo = next(l for l in locs if (l["city"], l["kind"]) == ("Tokyo", "dc"))
        self.assertEqual(tokyo["exit_ip"], exit_geo["ip"])
        self.assertEqual(tokyo["exit_geo"]["city"], "Tokyo")
        self.assertEqual(tokyo["exit_geo"]["country"], exit_geo["country"])
        self.assertIn("org", tokyo["exit_geo"])
        self.assertIs(tokyo["exit_stale"], False)
        self.assertEqual([l for l in locs if l["connected"]], [tokyo])
        again = self.svc.request("POST", "/api/connect", {"city": "Tokyo", "kind": "dc"}).json()
        self.assertEqual((again["profile"], again["exit_ip"]), (answer["profile"], tokyo["exit_ip"]))

        r = self.svc.request("POST", "/api/disconnect", {})
        self.assertEqual(r.status, 200)
        self.assertEqual(self.svc.geo_answer()["ip"], home["ip"])
        tokyo = next(l for l in self.svc.locations() if (l["city"], l["kind"]) == ("Tokyo", "dc"))
        self.assertIs(tokyo["connected"], False)
        self.assertEqual((tokyo["exit_ip"], tokyo["exit_stale"]), (exit_geo["ip"], True))

    def test_switching_location_frees_the_old_exit(self):
        self.svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "res"})
        self.svc.request("POST", "/api/connect", {"city": "Sydney"})
        connected = [(l["city"], l["kind"]) for l in self.svc.locations() if l["connected"]]
        self.assertEqual(connected, [("Sydney", "res")])
        self.assertEqual(self.svc.geo_answer()["city"], "Sydney")

    def test_connect_choices(self):
        first = self.svc.locations()[0]
        cases = [
            ({}, 200, (first["city"], first["kind"])),
            ({"city": "Amsterdam"}, 200, ("Amsterdam", "res")),
            ({"city": "Milan"}, 200, ("Milan", "dc")),
            ({"city": "  London  ", "kind": "dc"}, 200, ("London", "dc")),
            ({"city": "São Paulo", "kind": "res"}, 200, ("São Paulo", "res")),
            ({"city": "Atlantis"}, 404, None),
            ({"city": "Paris", "kind": "dc"}, 404, None),
            ({"city": "Berlin", "kind": "RES"}, 400, None),
            ({"city": 5}, 400, None),
        ]
        for body, status, where in cases:
            with self.subTest(body=body):
                r = self.svc.request("POST", "/api/connect", body)
                if status != 200:
                    self.assertJsonError(r, status)
                    continue
                self.assertEqual(r.status, 200, r.body)
                self.assertEqual((r.json()["city"], r.json()["kind"]), where)
                connected = [(l["city"], l["kind"]) for l in self.svc.locations() if l["connected"]]
                self.assertEqual(connected, [where])

    def test_concurrent_clients(self):
        # Overlapping calls from several clients (the page does not serialise them).
        import concurrent.futures
        cities = ["Berlin", "London", "Tokyo", "Dallas"]

        def work(i):
            statuses = []
            for _ in range(8):
                statuses.append(self.svc.request("POST", "/api/connect", {"city": cities[i % 4]}).status)
                statuses.append(self.svc.request("GET", "/api/locations").status)
                statuses.append(self.svc.request("GET", "", token=None, base=self.svc.geo).status)
                statuses.append(self.svc.request("POST", "/api/disconnect", {}).status)
            return statuses

        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            results = [s for r in pool.map(work, range(6)) for s in r]
        self.assertEqual(set(results), {200})
        self.assertLessEqual(sum(l["connected"] for l in self.svc.locations()), 1)

    def test_logout_ends_the_connection(self):
        home = self.svc.geo_answer()["ip"]
        self.svc.request("POST", "/api/connect", {"city": "Warsaw"})
        self.assertNotEqual(self.svc.geo_answer()["ip"], home)
        self.svc.request("POST", "/api/logout")
        self.assertEqual(self.svc.geo_answer()["ip"], home)
        self.svc.login()
        self.assertFalse(any(l["connected"] for l in self.svc.locations()))


class ProfileTest(ServiceTest):
    def test_profiles_crud_with_awkward_names(self):
        for name in ("office/laptop 1", "what? a name", "Zoë's phone #2"):
            with self.subTest(name=name):
                r = self.svc.request("POST", "/api/profiles", {"name": name, "session": "s-1"})
                self.assertEqual(r.status, 201, r.body)
                self.assertEqual((r.json()["name"], r.json()["session"]), (name, "s-1"))
                self.assertIn(name, [p["name"] for p in self.svc.request("GET", "/api/profiles").json()["profiles"]])
                self.assertJsonError(self.svc.request("POST", "/api/profiles", {"name": name}), 409)

                status = self.svc.request("GET", "/api/profiles/" + quote(name) + "/status")
                self.assertEqual(status.status, 200, status.body)
                self.assertEqual(status.json()["name"], name)
                conf = self.svc.request("GET", "/api/my/devices/" + quote(name) + "/wireguard")
                self.assertEqual(conf.status, 200)
                self.assertIn(b"[Interface]", conf.body)

                self.assertEqual(self.svc.request("DELETE", "/api/profiles/" + quote(name)).status, 200)
                self.assertNotIn(name, [p["name"] for p in self.svc.request("GET", "/api/profiles").json()["profiles"]])
                self.assertJsonError(self.svc.request("DELETE", "/api/profiles/" + quote(name)), 404)
                self.assertJsonError(self.svc.request("GET", "/api/profiles/" + quote(name) + "/status"), 404)

    def test_profile_creation_input(self):
        r = self.svc.request("POST", "/api/profiles", {})
        self.assertEqual(r.status, 201, r.body)
        self.assertTrue(r.json()["name"])
        self.assertIsNone(r.json()["session"])
        for body in ({"name": 7}, {"name": "x" * 101}, {"name": "line\nbreak"}, {"session": ["a"]}):
            with self.subTest(body=body):
                self.assertJsonError(self.svc.request("POST", "/api/profiles", body), 400)
        self.assertJsonError(self.svc.request("GET", "/api/profiles/%ZZ/status"), 400)

    def test_deleting_the_connected_profile_ends_the_connection(self):
        home = self.svc.geo_answer()["ip"]
        profile = self.svc.request("POST", "/api/connect", {"city": "Toronto"}).json()["profile"]
        status = self.svc.request("GET", "/api/profiles/" + quote(profile) + "/status").json()
        self.assertIs(status["connected"], True)
        self.assertEqual(self.svc.request("DELETE", "/api/profiles/" + quote(profile)).status, 200)
        self.assertEqual(self.svc.geo_answer()["ip"], home)
        self.assertFalse(any(l["connected"] for l in self.svc.locations()))

    def test_wireguard_configuration(self):
        profile = self.svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "dc"}).json()["profile"]
        r = self.svc.request("GET", "/api/my/devices/" + quote(profile) + "/wireguard")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["Content-Type"], "text/plain; charset=utf-8")
        text = r.body.decode("utf-8")
        sections = re.findall(r"^\[(\w+)\]$", text, re.M)
        self.assertEqual(sections, ["Interface", "Peer"])
        interface, peer = text.split("[Peer]")
        fields = lambda part: dict(re.findall(r"^(\w+) = (.+)$", part, re.M))
        iface, peerf = fields(interface), fields(peer)
        self.assertEqual(set(iface), {"PrivateKey", "Address", "DNS"})
        self.assertEqual(set(peerf), {"PublicKey", "AllowedIPs", "Endpoint", "PersistentKeepalive"})
        self.assertRegex(iface["Address"], r"^\d+\.\d+\.\d+\.\d+/32")
        self.assertRegex(peerf["Endpoint"], r"^\d+\.\d+\.\d+\.\d+:\d+$")
        self.assertIn("0.0.0.0/0", peerf["AllowedIPs"])
        private = base64.b64decode(iface["PrivateKey"], validate=True)
        server = base64.b64decode(peerf["PublicKey"], validate=True)
        self.assertEqual((len(private), len(server)), (32, 32))

        listed = next(p for p in self.svc.request("GET", "/api/profiles").json()["profiles"] if p["name"] == profile)
        self.assertEqual(base64.b64encode(x25519_public(private)).decode(), listed["public_key"],
                         "the private key belongs to the profile's public key")
        self.assertNotIn("PrivateKey", json.dumps(listed))

        other = self.svc.request("POST", "/api/profiles", {"name": "second"}).json()
        other_conf = self.svc.request("GET", "/api/my/devices/second/wireguard").body.decode()
        self.assertNotIn(iface["PrivateKey"], other_conf)
        self.assertNotEqual(other["public_key"], listed["public_key"])

        self.assertJsonError(self.svc.request("GET", "/api/my/devices/nobody/wireguard"), 404)


class ErrorTest(ServiceTest):
    def test_unknown_routes_and_methods(self):
        self.assertJsonError(self.svc.request("GET", "/api/nothing"), 404)
        self.assertJsonError(self.svc.request("GET", "/"), 404)
        r = self.svc.request("DELETE", "/api/locations")
        self.assertJsonError(r, 405)
        self.assertIn("GET", r.headers["Allow"])
        self.assertJsonError(self.svc.request("POST", "/api/connect", b"{not json", content_type="application/json"),
                             400)
        r = self.svc.request("GET", "/elsewhere", token=None, base=self.svc.geo)
        self.assertEqual(r.status, 404)
        self.assertIs(r.json()["success"], False)


if __name__ == "__main__":
    unittest.main()
