"""Black-box tests of qv-devservice: a real process on 127.0.0.1, spoken to over HTTP."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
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

    def __init__(self, *extra, env=None):
        self.proc = subprocess.Popen(
            [BINARY, "--port", "0", "--geo-port", "0", "--exit-delay-ms", str(EXIT_DELAY_MS),
             "--user", USER, "--password", PASSWORD, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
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


# ---- Exit mode: device profiles are peers of a WireGuard exit ----

EXIT_IFACE = "qvexit0"
EXIT_ENDPOINT = "192.0.2.1:51820"
EXIT_ADDRESS = "198.51.100.1"
EXIT_PUBLIC = base64.b64encode(x25519_public(bytes(range(1, 33)))).decode()
EXIT_ARGS = ("--exit-interface", EXIT_IFACE, "--exit-endpoint", EXIT_ENDPOINT, "--exit-address", EXIT_ADDRESS)

FAKE_WG = """#!{python}
# A stand-in for wg: records its arguments, answers from files in its folder.
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, "wg-calls"), "a") as f:
    f.write(json.dumps(args) + "\\n")
def read(name):
    try:
        with open(os.path.join(here, name)) as f:
            return f.read()
    except FileNotFoundError:
        return ""
if any(word in args for word in read("fail").split()):
    sys.stderr.write("fake wg: told to fail\\n")
    sys.exit(1)
if args[:1] == ["show"] and args[2:] == ["public-key"]:
    sys.stdout.write(read("public-key"))
elif args[:1] == ["show"] and args[2:] == ["latest-handshakes"]:
    sys.stdout.write(read("handshakes"))
elif args[:1] != ["set"]:
    sys.stderr.write("fake wg: unexpected call\\n")
    sys.exit(1)
"""

FAKE_IP = """#!{python}
# A stand-in for ip: records its arguments; `ip netns exec NS PROGRAM ...` runs PROGRAM here.
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, "ip-calls"), "a") as f:
    f.write(json.dumps(args) + "\\n")
if args[:2] != ["netns", "exec"] or len(args) < 4:
    sys.stderr.write("fake ip: unexpected call\\n")
    sys.exit(1)
os.execvp(args[3], args[3:])
"""


class FakeWg:
    """A folder to put first on PATH holding a fake `wg` and `ip`."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv-fake-wg-")
        for name, text in (("wg", FAKE_WG), ("ip", FAKE_IP)):
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text.replace("{python}", sys.executable))
            os.chmod(path, 0o755)
        self.write("public-key", EXIT_PUBLIC + "\n")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def env(self, with_wg=True):
        env = dict(os.environ)
        if with_wg:
            env["PATH"] = self.dir + os.pathsep + env.get("PATH", "")
        else:
            env["PATH"] = os.path.join(self.dir, "nothing")
        return env

    def calls(self, log="wg-calls"):
        try:
            with open(os.path.join(self.dir, log)) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def peer_changes(self):
        return [c for c in self.calls() if c[:1] == ["set"]]

    def handshake_reads(self):
        return [c for c in self.calls() if c[2:] == ["latest-handshakes"]]

    def fail_on(self, *words):
        """Any later call whose arguments hold one of these words fails."""
        self.write("fail", " ".join(words))

    def handshakes(self, seconds_by_key):
        self.write("handshakes", "".join(f"{k}\t{v}\n" for k, v in seconds_by_key.items()))


def wait_for(probe, timeout=10.0, step=0.1):
    """probe() until it gives something true, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        got = probe()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(step)


def known_exit(svc, city, kind):
    """The location record once its exit address is listed, else None."""
    loc = next(l for l in svc.locations() if (l["city"], l["kind"]) == (city, kind))
    return loc if loc["exit_ip"] else None


def conf_fields(text):
    return dict(re.findall(r"^(\w+) = (.+)$", text, re.M))


class ExitModeTest(unittest.TestCase):
    """Exit mode against a fake wg that records what the service asks of the exit."""

    def setUp(self):
        self.fake = FakeWg()
        self.addCleanup(self.fake.remove)
        self.private_keys = []  # handed out in configurations; must never reach the log

    def start(self, *extra):
        svc = Service(*EXIT_ARGS, *extra, env=self.fake.env())
        self.addCleanup(self.stop_cleanly, svc)
        svc.login()
        return svc

    def stop_cleanly(self, svc):
        code, err = svc.stop()
        self.assertEqual(code, 0, err[-3000:])
        self.assertNotIn("runtime error", err)
        for key in self.private_keys:
            self.assertNotIn(key, err)

    def profiles(self, svc):
        r = svc.request("GET", "/api/profiles")
        self.assertEqual(r.status, 200, r.body)
        return {p["name"]: p for p in r.json()["profiles"]}

    def create(self, svc, name):
        r = svc.request("POST", "/api/profiles", {"name": name})
        self.assertEqual(r.status, 201, r.body)
        return r.json()

    def conf(self, svc, name):
        r = svc.request("GET", "/api/my/devices/" + quote(name) + "/wireguard")
        self.assertEqual(r.status, 200, r.body)
        text = r.body.decode("utf-8")
        private = conf_fields(text).get("PrivateKey")
        if private:
            self.private_keys.append(private)
        return text

    def assertJsonError(self, reply, status_range):
        self.assertIn(reply.status, status_range, reply.body)
        err = reply.json().get("error")
        self.assertIsInstance(err, str)
        self.assertTrue(err)
        return err

    def location(self, svc, city, kind):
        return next(l for l in svc.locations() if (l["city"], l["kind"]) == (city, kind))

    def test_profiles_are_peers_with_consecutive_addresses(self):
        svc = self.start()
        self.assertEqual(self.fake.calls()[0], ["show", EXIT_IFACE, "public-key"])
        made = [self.create(svc, name) for name in ("one", "two", "three")]
        self.assertEqual([p["address"] for p in made], ["10.201.0.2/32", "10.201.0.3/32", "10.201.0.4/32"])
        self.assertEqual([p["address_v6"] for p in made], [None, None, None])
        self.assertEqual(self.fake.peer_changes(),
                         [["set", EXIT_IFACE, "peer", p["public_key"], "allowed-ips", p["address"]] for p in made])

        self.assertEqual(svc.request("DELETE", "/api/profiles/two").status, 200)
        self.assertEqual(self.fake.peer_changes()[-1], ["set", EXIT_IFACE, "peer", made[1]["public_key"], "remove"])
        self.assertNotIn("two", self.profiles(svc))

        # The freed address is handed out again; a connect makes its profile the same way.
        again = self.create(svc, "four")
        self.assertEqual(again["address"], "10.201.0.3/32")
        name = svc.request("POST", "/api/connect", {"city": "Madrid"}).json()["profile"]
        connected = self.profiles(svc)[name]
        self.assertEqual(connected["address"], "10.201.0.5/32")
        self.assertEqual(self.fake.peer_changes()[-2:],
                         [["set", EXIT_IFACE, "peer", again["public_key"], "allowed-ips", "10.201.0.3/32"],
                          ["set", EXIT_IFACE, "peer", connected["public_key"], "allowed-ips", "10.201.0.5/32"]])
        self.assertEqual([c for c in self.fake.peer_changes() if c[-1] == "remove"],
                         [["set", EXIT_IFACE, "peer", made[1]["public_key"], "remove"]])

    def test_other_subnet_and_its_end(self):
        svc = self.start("--exit-subnet", "10.9.8.0/29")  # hosts .2 to .6 for devices
        made = [self.create(svc, f"d{i}") for i in range(5)]
        self.assertEqual([p["address"] for p in made], [f"10.9.8.{h}/32" for h in range(2, 7)])
        for request in (("POST", "/api/profiles", {"name": "d5"}), ("POST", "/api/connect", {"city": "Paris"})):
            with self.subTest(request=request):
                err = self.assertJsonError(svc.request(*request), range(500, 600))
                self.assertIn("10.9.8.0/29", err)
        self.assertEqual(len(self.fake.peer_changes()), 5, "nothing was registered for the refused profiles")
        self.assertEqual(sorted(self.profiles(svc)), [f"d{i}" for i in range(5)])
        self.assertFalse(any(l["connected"] for l in svc.locations()))

        self.assertEqual(svc.request("DELETE", "/api/profiles/d2").status, 200)
        self.assertEqual(self.create(svc, "d5")["address"], "10.9.8.4/32")

    def test_configuration_is_a_peer_of_the_exit(self):
        svc = self.start()
        profile = svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "dc"}).json()["profile"]
        r = svc.request("GET", "/api/my/devices/" + quote(profile) + "/wireguard")
        self.assertEqual((r.status, r.headers["Content-Type"]), (200, "text/plain; charset=utf-8"))
        text = self.conf(svc, profile)
        private = conf_fields(text)["PrivateKey"]
        self.assertEqual(text,
                         "[Interface]\n"
                         f"PrivateKey = {private}\n"
                         "Address = 10.201.0.2/32\n"
                         "\n"
                         "[Peer]\n"
                         f"PublicKey = {EXIT_PUBLIC}\n"
                         f"Endpoint = {EXIT_ENDPOINT}\n"
                         "AllowedIPs = 0.0.0.0/0\n"
                         "PersistentKeepalive = 25\n")
        public = base64.b64encode(x25519_public(base64.b64decode(private, validate=True))).decode()
        self.assertEqual(self.fake.peer_changes(),
                         [["set", EXIT_IFACE, "peer", public, "allowed-ips", "10.201.0.2/32"]],
                         "the exit knows the configuration's own key")
        self.assertEqual(self.profiles(svc)[profile]["public_key"], public)
        # No call to wg ever carries a private key.
        self.assertNotIn(private, json.dumps(self.fake.calls()))

        other = self.create(svc, "second")
        other_text = self.conf(svc, "second")
        self.assertEqual(conf_fields(other_text)["Address"], "10.201.0.3/32")
        self.assertNotEqual(conf_fields(other_text)["PrivateKey"], private)
        self.assertEqual(base64.b64encode(x25519_public(base64.b64decode(conf_fields(other_text)["PrivateKey"])))
                         .decode(), other["public_key"])

    def test_configuration_names_the_exits_name_server(self):
        for dns in ("10.201.0.1", "fd00:201::1"):
            with self.subTest(dns=dns):
                svc = self.start("--exit-dns", dns)
                profile = svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "dc"}).json()["profile"]
                lines = self.conf(svc, profile).splitlines()
                self.assertEqual(lines[2:4], ["Address = 10.201.0.2/32", f"DNS = {dns}"])

    def test_exit_that_refuses_changes(self):
        svc = self.start()
        self.fake.fail_on("allowed-ips")
        for request in (("POST", "/api/profiles", {"name": "refused"}), ("POST", "/api/connect", {"city": "Berlin"})):
            with self.subTest(request=request):
                err = self.assertJsonError(svc.request(*request), range(500, 600))
                self.assertIn("fake wg: told to fail", err)
        self.assertEqual(self.profiles(svc), {})
        self.assertFalse(any(l["connected"] for l in svc.locations()))

        self.fake.fail_on()
        made = self.create(svc, "accepted")
        self.assertEqual(made["address"], "10.201.0.2/32", "a refused profile keeps no address")

        self.fake.fail_on("remove")
        self.assertJsonError(svc.request("DELETE", "/api/profiles/accepted"), range(500, 600))
        self.assertIn("accepted", self.profiles(svc), "the profile stays while the exit still has its peer")
        self.fake.fail_on()
        self.assertEqual(svc.request("DELETE", "/api/profiles/accepted").status, 200)
        self.assertEqual(self.profiles(svc), {})

    def test_exit_is_known_once_the_peer_has_had_a_handshake(self):
        svc = self.start()
        answer = svc.request("POST", "/api/connect", {"city": "Tokyo", "kind": "dc"}).json()
        self.assertIsNone(answer["exit_ip"])
        name = answer["profile"]
        key = self.profiles(svc)[name]["public_key"]
        bystander = self.create(svc, "bystander")["public_key"]
        status_path = "/api/profiles/" + quote(name) + "/status"

        now = int(time.time())
        not_up = [
            ({}, "no handshake listed"),
            ({key: 0}, "never had a handshake"),
            ({key: now - 400}, "last handshake too long ago"),
            ({bystander: now}, "only another peer is up"),
        ]
        for handshakes, why in not_up:
            with self.subTest(why=why):
                self.fake.handshakes(handshakes)
                reads = len(self.fake.handshake_reads())
                # Until the service has read this answer (its reads are cached for about a second).
                self.assertTrue(wait_for(lambda: svc.locations() and len(self.fake.handshake_reads()) > reads))
                tokyo = self.location(svc, "Tokyo", "dc")
                self.assertIs(tokyo["connected"], True)
                self.assertIsNone(tokyo["exit_ip"])
                status = svc.request("GET", status_path).json()
                self.assertEqual((status["state"], status["exit_ip"]), ("connecting", None))

        self.fake.handshakes({bystander: now, key: int(time.time()) - 5})
        tokyo = wait_for(lambda: known_exit(svc, "Tokyo", "dc"))
        self.assertIsNotNone(tokyo, "the exit never became known")
        self.assertEqual((tokyo["exit_ip"], tokyo["exit_stale"]), (EXIT_ADDRESS, False))
        self.assertEqual(tokyo["exit_geo"]["city"], "Tokyo")
        status = svc.request("GET", status_path).json()
        self.assertEqual((status["state"], status["exit_ip"], status["exit_geo"]["city"]),
                         ("connected", EXIT_ADDRESS, "Tokyo"))
        again = svc.request("POST", "/api/connect", {"city": "Tokyo", "kind": "dc"}).json()
        self.assertEqual((again["profile"], again["exit_ip"]), (name, EXIT_ADDRESS))

        self.assertEqual(svc.request("POST", "/api/disconnect", {}).status, 200)
        tokyo = self.location(svc, "Tokyo", "dc")
        self.assertEqual((tokyo["connected"], tokyo["exit_ip"], tokyo["exit_stale"]), (False, EXIT_ADDRESS, True))
        self.assertEqual(svc.request("GET", status_path).json()["exit_ip"], None)

        # Another location's new profile has had no handshake: nothing known there.
        svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "dc"})
        berlin = self.location(svc, "Berlin", "dc")
        self.assertEqual((berlin["connected"], berlin["exit_ip"]), (True, None))
        self.assertIs(self.location(svc, "Tokyo", "dc")["exit_stale"], True)

    def test_a_burst_of_calls_reads_the_handshakes_about_once_a_second(self):
        svc = self.start()
        svc.request("POST", "/api/connect", {"city": "Sydney"})
        before = len(self.fake.handshake_reads())
        started = time.monotonic()
        calls = 0
        # Long enough that the cached answer must have been renewed; paced so
        # the request log stays well inside the unread stderr pipe.
        while time.monotonic() - started < 2.5:
            svc.locations()
            calls += 1
            time.sleep(0.01)
        elapsed = time.monotonic() - started
        reads = len(self.fake.handshake_reads()) - before
        self.assertGreaterEqual(reads, 1, "the handshakes were read again once the cached answer was old")
        self.assertLessEqual(reads, int(elapsed) + 2, f"{reads} reads of wg for {calls} calls in {elapsed:.1f} s")

    def test_exit_in_another_namespace(self):
        svc = self.start("--exit-netns", "qv-exit-ns")
        made = self.create(svc, "remote")
        svc.request("DELETE", "/api/profiles/remote")
        through_ip = self.fake.calls("ip-calls")
        self.assertEqual(through_ip, [
            ["netns", "exec", "qv-exit-ns", "wg", "show", EXIT_IFACE, "public-key"],
            ["netns", "exec", "qv-exit-ns", "wg", "set", EXIT_IFACE, "peer", made["public_key"], "allowed-ips",
             "10.201.0.2/32"],
            ["netns", "exec", "qv-exit-ns", "wg", "set", EXIT_IFACE, "peer", made["public_key"], "remove"],
        ])
        self.assertEqual(self.fake.calls(), [c[4:] for c in through_ip])

    def test_start_fails_cleanly_without_the_exit_key(self):
        cases = [
            ("wg fails", lambda: self.fake.fail_on("public-key"), True, "fake wg: told to fail"),
            ("no key set", lambda: self.fake.write("public-key", "(none)\n"), True, "(none)"),
            ("no wg at all", lambda: None, False, "cannot run wg"),
        ]
        for why, prepare, with_wg, detail in cases:
            with self.subTest(why=why):
                self.fake.fail_on()
                self.fake.write("public-key", EXIT_PUBLIC + "\n")
                prepare()
                proc = subprocess.run([BINARY, "--port", "0", "--geo-port", "0", *EXIT_ARGS],
                                      capture_output=True, timeout=20, env=self.fake.env(with_wg))
                self.assertNotEqual(proc.returncode, 0)
                self.assertEqual(proc.stdout, b"", "no ports line")
                err = proc.stderr.decode()
                self.assertIn(f"qv-devservice: cannot read the exit's public key from {EXIT_IFACE}", err)
                self.assertIn(detail, err)

    def test_bad_exit_options_are_refused(self):
        iface, endpoint, address = EXIT_ARGS[:2], EXIT_ARGS[2:4], EXIT_ARGS[4:]
        cases = [
            ([*endpoint], "--exit-interface"),
            ([*address], "--exit-interface"),
            (["--exit-subnet", "10.1.0.0/24"], "--exit-interface"),
            (["--exit-netns", "ns"], "--exit-interface"),
            ([*iface, *address], "--exit-endpoint"),
            ([*iface, *endpoint], "--exit-address"),
            ([*EXIT_ARGS, "--exit-subnet", "10.201.0.0"], "--exit-subnet"),
            ([*EXIT_ARGS, "--exit-subnet", "10.201.0.5/24"], "host bits"),
            ([*EXIT_ARGS, "--exit-subnet", "10.201.0.0/31"], "--exit-subnet"),
            ([*EXIT_ARGS, "--exit-subnet", "10.201.0.0/x"], "--exit-subnet"),
            ([*EXIT_ARGS, "--exit-subnet", "300.1.1.0/24"], "--exit-subnet"),
            ([*EXIT_ARGS, "--exit-subnet", "fd00::/64"], "--exit-subnet"),
            ([*iface, *address, "--exit-endpoint", "192.0.2.1"], "--exit-endpoint"),
            ([*iface, *address, "--exit-endpoint", "192.0.2.1:0"], "--exit-endpoint"),
            ([*iface, *address, "--exit-endpoint", "192.0.2.1:70000"], "--exit-endpoint"),
            ([*iface, *address, "--exit-endpoint", "fd00::1:51820"], "--exit-endpoint"),
            ([*iface, *address, "--exit-endpoint", "exit host:51820"], "--exit-endpoint"),
            ([*iface, *address, "--exit-endpoint", "exit\nDNS = 1.1.1.1:51820"], "--exit-endpoint"),
            ([*iface, *endpoint, "--exit-address", "exit.example"], "--exit-address"),
            ([*iface, *endpoint, "--exit-address", "198.51.100.1/32"], "--exit-address"),
            (["--exit-interface", "sixteen-letters!", *endpoint, *address], "--exit-interface"),
            (["--exit-interface", "a b", *endpoint, *address], "--exit-interface"),
            ([*EXIT_ARGS, "--exit-netns", "../ns"], "--exit-netns"),
            (["--exit-dns", "10.201.0.1"], "--exit-interface"),
            ([*EXIT_ARGS, "--exit-dns", "resolver.example"], "--exit-dns"),
            ([*EXIT_ARGS, "--exit-dns", "10.201.0.1\nPostUp = id"], "--exit-dns"),
            ([*EXIT_ARGS, "--exit-netns"], "--exit-netns"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                proc = subprocess.run([BINARY, *args], capture_output=True, timeout=10, env=self.fake.env())
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, b"")
                first = proc.stderr.decode().splitlines()[0]
                self.assertTrue(first.startswith("qv-devservice: "), first)
                self.assertIn(named, first)
        self.assertEqual(self.fake.calls(), [], "a refused command line never reaches the exit")

        for args in ([*EXIT_ARGS, "--exit-subnet", "10.5.0.0/16"], [*EXIT_ARGS, "--exit-netns", "ns-1"],
                     [*iface, "--exit-endpoint", "[fd00::1]:51820", "--exit-address", "2001:db8::1"],
                     [*iface, "--exit-endpoint", "exit.example:51820", *address]):
            with self.subTest(accepted=args):
                svc = Service(*args, env=self.fake.env())
                code, err = svc.stop()
                self.assertEqual(code, 0, err)

    def test_usage_lists_the_exit_options(self):
        out = subprocess.run([BINARY, "--help"], capture_output=True, timeout=10, check=True).stdout.decode()
        for option in ("--exit-interface IFACE", "--exit-endpoint HOST:PORT", "--exit-address ADDR",
                       "--exit-subnet", "--exit-netns NS", "--exit-dns ADDR"):
            self.assertIn(option, out)

    def test_without_exit_mode_wg_is_never_run(self):
        svc = Service(env=self.fake.env())
        self.addCleanup(self.stop_cleanly, svc)
        svc.login()
        made = self.create(svc, "plain")
        svc.request("POST", "/api/connect", {"city": "Warsaw"})
        svc.locations()
        self.assertEqual(svc.request("DELETE", "/api/profiles/plain").status, 200)
        self.assertEqual(self.fake.calls(), [])
        self.assertRegex(made["address"], r"^10\.66\.")
        self.assertIsNotNone(made["address_v6"])


def missing_for_real_exit():
    if os.geteuid() != 0:
        return "needs root (network namespaces and WireGuard interfaces)"
    absent = [p for p in ("wireguard-go", "wg", "ip") if shutil.which(p) is None]
    return "needs " + ", ".join(absent) if absent else None


UDP_ECHO = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(b"echo:" + data, peer)
"""

UDP_ASK = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
for _ in range(15):
    s.sendto(b"through the tunnel", (sys.argv[1], int(sys.argv[2])))
    try:
        print(s.recvfrom(2048)[0].decode())
        sys.exit(0)
    except socket.timeout:
        pass
sys.exit(1)
"""


class RealExitTest(unittest.TestCase):
    """Exit mode against a real wireguard-go exit in a network namespace, and a
    real client interface built from the downloaded configuration in another."""

    def setUp(self):
        missing = missing_for_real_exit()
        if missing:
            self.skipTest("real WireGuard exit: " + missing)
        tag = str(os.getpid() % 100000)
        # wireguard-go's sockets are machine-wide: interface names must be ours alone.
        self.exit_ns, self.client_ns = f"qvdsx{tag}", f"qvdsc{tag}"
        self.exit_if, self.client_if = f"qvdsx{tag}", f"qvdsc{tag}"
        self.scratch = tempfile.mkdtemp(prefix="qv-real-exit-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        for ns in (self.exit_ns, self.client_ns):
            self.run_cmd("ip", "netns", "add", ns)
            self.addCleanup(self.run_cmd, "ip", "netns", "del", ns, check=False)
            self.run_cmd("ip", "-n", ns, "link", "set", "lo", "up")
        self.run_cmd("ip", "link", "add", f"qvdsvx{tag}", "netns", self.exit_ns, "type", "veth",
                     "peer", "name", f"qvdsvc{tag}", "netns", self.client_ns)
        self.run_cmd("ip", "-n", self.exit_ns, "addr", "add", "10.202.99.1/24", "dev", f"qvdsvx{tag}")
        self.run_cmd("ip", "-n", self.client_ns, "addr", "add", "10.202.99.2/24", "dev", f"qvdsvc{tag}")
        for ns, dev in ((self.exit_ns, f"qvdsvx{tag}"), (self.client_ns, f"qvdsvc{tag}")):
            self.run_cmd("ip", "-n", ns, "link", "set", dev, "up")

        self.start_wireguard_go(self.exit_ns, self.exit_if)
        exit_key = self.secret_file("exit.key", self.run_cmd("wg", "genkey").stdout)
        self.in_ns(self.exit_ns, "wg", "set", self.exit_if, "listen-port", "51820", "private-key", exit_key)
        self.in_ns(self.exit_ns, "ip", "addr", "add", "10.201.0.1/24", "dev", self.exit_if)
        self.in_ns(self.exit_ns, "ip", "link", "set", self.exit_if, "up")
        self.exit_public = self.in_ns(self.exit_ns, "wg", "show", self.exit_if, "public-key").stdout.strip()

    def run_cmd(self, *cmd, check=True, input=None):
        r = subprocess.run(list(cmd), capture_output=True, text=True, timeout=30, input=input)
        if check and r.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} exited {r.returncode}: {r.stderr.strip()}")
        return r

    def in_ns(self, ns, *cmd, check=True):
        return self.run_cmd("ip", "netns", "exec", ns, *cmd, check=check)

    def secret_file(self, name, text):
        path = os.path.join(self.scratch, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text.strip() + "\n")
        return path

    def start_process(self, cmd):
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_process, proc)
        return proc

    def stop_process(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def start_wireguard_go(self, ns, iface):
        sock = f"/var/run/wireguard/{iface}.sock"
        if os.path.exists(sock):
            raise AssertionError(f"{sock} already exists: another run left it, or the name is taken")
        # Cleanups run last-in first-out: this one after the process is stopped,
        # so a socket it left behind does not block the next run.
        self.addCleanup(lambda: os.path.exists(sock) and os.remove(sock))
        # -f keeps it in the foreground, so it is ours to stop by its pid
        # (`ip netns exec` becomes the program it runs).
        proc = self.start_process(["ip", "netns", "exec", ns, "wireguard-go", "-f", iface])
        if not wait_for(lambda: os.path.exists(sock) or proc.poll() is not None) or proc.poll() is not None:
            raise AssertionError(f"wireguard-go {iface} did not start")
        return proc

    def test_a_downloaded_profile_connects_through_the_exit(self):
        svc = Service("--exit-interface", self.exit_if, "--exit-endpoint", "10.202.99.1:51820",
                      "--exit-address", EXIT_ADDRESS, "--exit-netns", self.exit_ns)
        self.addCleanup(lambda: svc.proc.poll() is None and svc.stop())
        svc.login()
        name = svc.request("POST", "/api/connect", {"city": "Berlin", "kind": "res"}).json()["profile"]
        r = svc.request("GET", "/api/my/devices/" + quote(name) + "/wireguard")
        self.assertEqual(r.status, 200, r.body)
        conf = conf_fields(r.body.decode())
        self.assertEqual((conf["PublicKey"], conf["Address"]), (self.exit_public, "10.201.0.2/32"))
        public = svc.request("GET", "/api/profiles").json()["profiles"][0]["public_key"]
        allowed = self.in_ns(self.exit_ns, "wg", "show", self.exit_if, "allowed-ips").stdout
        self.assertIn(f"{public}\t10.201.0.2/32", allowed)
        self.assertIsNone(next(l for l in svc.locations() if l["city"] == "Berlin" and l["kind"] == "res")["exit_ip"])

        # The client side, as the configuration says.
        self.start_wireguard_go(self.client_ns, self.client_if)
        key = self.secret_file("client.key", conf["PrivateKey"])
        self.in_ns(self.client_ns, "wg", "set", self.client_if, "private-key", key, "peer", conf["PublicKey"],
                   "endpoint", conf["Endpoint"], "allowed-ips", conf["AllowedIPs"],
                   "persistent-keepalive", conf["PersistentKeepalive"])
        self.in_ns(self.client_ns, "ip", "addr", "add", conf["Address"], "dev", self.client_if)
        self.in_ns(self.client_ns, "ip", "link", "set", self.client_if, "up")
        self.in_ns(self.client_ns, "ip", "route", "add", "10.201.0.1/32", "dev", self.client_if)

        echo = self.start_process(["ip", "netns", "exec", self.exit_ns, sys.executable, "-c", UDP_ECHO,
                                   "10.201.0.1", "40404"])
        answer = self.in_ns(self.client_ns, sys.executable, "-c", UDP_ASK, "10.201.0.1", "40404", check=False)
        self.assertIsNone(echo.poll())
        self.assertEqual(answer.stdout.strip(), "echo:through the tunnel", answer.stderr)

        berlin = wait_for(lambda: known_exit(svc, "Berlin", "res"), timeout=20)
        self.assertIsNotNone(berlin, "the exit never became known after the handshake")
        self.assertEqual((berlin["exit_ip"], berlin["exit_stale"], berlin["connected"]), (EXIT_ADDRESS, False, True))

        self.assertEqual(svc.request("DELETE", "/api/profiles/" + quote(name)).status, 200)
        peers = self.in_ns(self.exit_ns, "wg", "show", self.exit_if, "peers").stdout.split()
        self.assertNotIn(public, peers)
        code, err = svc.stop()
        self.assertEqual(code, 0, err[-3000:])
        self.assertNotIn(conf["PrivateKey"], err)


if __name__ == "__main__":
    unittest.main()
