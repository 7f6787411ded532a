#!/usr/bin/env python3
"""kosound-studio's server as a page elsewhere, a stalled client and the page's
own calls would meet it, without a browser.

  studio_api_test.py STUDIO REPLAY BANK

STUDIO is the command that starts kosound-studio (words split as a shell
would: "scripts/wine-run kosound-studio.exe" runs the Windows build).

Starts the studio on the null output with a copy of BANK, and checks: the
token, Host and Origin checks; bodies too large, malformed or of the wrong
type; unknown routes and methods (each refused with its reason, changing
nothing); a client that stalls and many that connect do not stop the frames;
the engine voice's frequency follows the power as the engine formula says;
an edited bank is reloaded, a broken file named by the check, the rest
playing; the recording downloaded replays with kosound-replay to the same
calls.
"""
import http.client
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

STUDIO, REPLAY, BANK = sys.argv[1:4]
del sys.argv[1:4]


def write_clicking_gear_horn(bank):
    """A gear horn that clicks where it loops, as a maker's first export
    often does: a 300 Hz square pulsing for 0.7 s of each second, starting at
    its full level out of the pause it ends with (a jump of 0.14)."""
    import math
    import struct
    import wave
    frames = b"".join(struct.pack("<h", 0 if i >= 15435 else (4424 if math.sin(2 * math.pi * 300 * i / 22050) >= 0 else -4424))
                      for i in range(22050))
    with wave.open(os.path.join(bank, "sound", "gearhorn.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(frames)


class Studio:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kosound-studio-test-")
        self.bank = os.path.join(self.dir, "bank")
        shutil.copytree(BANK, self.bank)
        write_clicking_gear_horn(self.bank)
        env = dict(os.environ, ALSOFT_CONF="/dev/null")
        # KOSOUND_STUDIO_DEVICE=1: on the default device (DirectSound under Wine).
        self.device = os.environ.get("KOSOUND_STUDIO_DEVICE") == "1"
        words = shlex.split(STUDIO) + ["--bank", self.bank] + ([] if self.device else ["--no-device"])
        self.process = subprocess.Popen(words, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline()
        m = re.search(r"open http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", line)
        if not m:
            raise RuntimeError("no address printed: %r %s" % (line, self.process.stderr.read()))
        self.port, self.token = int(m.group(1)), m.group(2)
        self.host = "127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None, token=True):
        h = {"Host": self.host}
        if token:
            h["X-KoSound-Token"] = self.token
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            c.putheader(k, v)
        if body is not None:
            c.putheader("Content-Length", str(len(body)))
        c.endheaders(body.encode() if isinstance(body, str) else body)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data, r

    def state(self):
        status, data, _ = self.request("GET", "/api/state")
        assert status == 200, (status, data)
        return json.loads(data)

    def call(self, body):
        status, data, _ = self.request("POST", "/api/call", body)
        assert status == 200, (status, data)

    def check(self, reloads=None):
        """kosound-check's report, once the check has caught up with the
        reload asked for (the latest by default)."""
        reloads = self.state()["reloads"] if reloads is None else reloads
        self.wait(lambda s: s["checkedReload"] >= reloads, 15)
        status, data, _ = self.request("GET", "/api/check")
        assert status == 200, (status, data)
        return json.loads(data)

    def voice(self, where):
        return [v for v in self.state()["voices"] if v["where"] == where][0]

    def wait(self, predicate, seconds=5.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            s = self.state()
            if predicate(s):
                return s
            time.sleep(0.05)
        raise AssertionError("not within %.1f s: %s" % (seconds, json.dumps(self.state())[:2000]))

    def close(self):
        self.process.terminate()
        status = self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)
        return status


studio = None


def setUpModule():
    global studio
    studio = Studio()
    studio.wait(lambda s: s.get("frames", 0) > 0)


def tearDownModule():
    status = studio.close()
    # Asked to stop, the studio ends its loop and exits 0 (a sanitizer's
    # report would make it fail); under Wine the signal ends the process.
    if "wine" not in STUDIO and status != 0:
        raise AssertionError("kosound-studio exited with %d: %s" % (status, studio.process.stderr.read()[-3000:]))


class Refused(unittest.TestCase):
    """Each refused with its status and reason, and nothing changes."""

    def test_requests_a_page_elsewhere_could_make(self):
        before = studio.state()["requests"]
        cases = [
            ("no token", "GET", "/api/state", None, {}, False, 403, "X-KoSound-Token"),
            ("wrong token", "GET", "/api/state", None, {"X-KoSound-Token": "0" * 64}, False, 403, "token"),
            ("a rebound name", "GET", "/api/state", None, {"Host": "attacker.example:%d" % studio.port}, True, 403,
             "Host"),
            ("another port", "GET", "/api/state", None, {"Host": "127.0.0.1:1"}, True, 403, "Host"),
            ("another origin", "POST", "/api/call", {"call": "SetEngine", "type": 3, "power": 1},
             {"Origin": "http://attacker.example"}, True, 403, "origin"),
            ("a null origin", "POST", "/api/call", {"call": "SetEngine", "type": 3, "power": 1},
             {"Origin": "null"}, True, 403, "origin"),
            ("the page without its token", "GET", "/", None, {}, False, 403, "token"),
            ("a simple form post", "POST", "/api/call", "call=SetEngine",
             {"Content-Type": "application/x-www-form-urlencoded"}, True, 400, "application/json"),
            ("malformed JSON", "POST", "/api/call", "{\"call\": ", {"Content-Type": "application/json"}, True, 400,
             "JSON"),
            ("a media type that only starts as JSON's", "POST", "/api/call", "{\"call\": \"StopAll\"}",
             {"Content-Type": "application/jsonfoo"}, True, 400, "application/json"),
            ("an unknown call", "POST", "/api/call", {"call": "FormatDisk"}, {}, True, 400, "unknown call"),
            ("power out of range", "POST", "/api/call", {"call": "SetEngine", "type": 3, "power": 7}, {}, True, 400,
             "power"),
            ("a type that is no integer", "POST", "/api/call", {"call": "SetAlarm", "id": "1"}, {}, True, 400, "id"),
            ("an oversized body", "POST", "/api/call", json.dumps({"call": "SetVehicleName", "name": "x" * 5000}),
             {"Content-Type": "application/json"}, True, 413, "4 KiB"),
            ("an oversized header", "GET", "/api/state", None, {"X-Padding": "p" * 9000}, True, 413, "8 KiB"),
            ("an unknown route", "GET", "/api/secrets", None, {}, True, 404, "no such"),
            ("a file path", "GET", "/../../etc/passwd", None, {}, True, 404, "no such"),
            ("a change by GET", "GET", "/api/call", None, {}, True, 405, "POST"),
            ("a sound by path", "GET", "/api/sound?table=../../etc/passwd&index=1", None, {}, True, 400, "table"),
            ("a sound by file name", "GET", "/api/sound?file=sound/gun.wav", None, {}, True, 400, "table"),
            ("a slot out of range", "GET", "/api/sound?table=alarm&index=4", None, {}, True, 400, "1 to 3"),
            ("too many columns", "GET", "/api/sound?table=alarm&index=1&columns=100000", None, {}, True, 400,
             "columns"),
            ("a range backwards", "GET", "/api/sound?table=alarm&index=1&from=0.5&to=0.2", None, {}, True, 400,
             "to"),
            ("an audition by GET", "GET", "/api/audition", None, {}, True, 405, "POST"),
            ("an audition by path", "POST", "/api/audition", {"table": "sound/gun.wav", "index": 1, "rate": 22050,
             "loop": False}, {}, True, 400, "table"),
            ("an audition rate out of range", "POST", "/api/audition", {"table": "alarm", "index": 1, "rate": 50,
             "loop": False}, {}, True, 400, "rate"),
            ("an audition without its way of playing", "POST", "/api/audition", {"table": "alarm", "index": 1,
             "rate": 22050}, {}, True, 400, "loop"),
        ]
        for name, method, path, body, headers, token, status, reason in cases:
            with self.subTest(name):
                got, data, _ = studio.request(method, path, body, headers, token)
                self.assertEqual(got, status, data)
                self.assertIn(reason.lower(), data.decode(errors="replace").lower())
        time.sleep(0.2)
        after = studio.state()["requests"]
        # The jet's moving average is summed again each frame: equal but for rounding.
        self.assertAlmostEqual(after.pop("enginePower"), before.pop("enginePower"), places=9)
        self.assertEqual(after, before)

    def test_a_second_host_or_origin_header(self):
        # Ours first, then another: refused whatever the first says.
        for name, extra in (("Host", "Host: attacker.example:%d" % studio.port),
                            ("Origin", "Origin: http://%s\r\nOrigin: http://attacker.example" % studio.host)):
            with self.subTest(name):
                s = socket.create_connection(("127.0.0.1", studio.port), timeout=10)
                s.sendall(("GET /api/state HTTP/1.1\r\nHost: %s\r\n%s\r\nX-KoSound-Token: %s\r\n"
                           "Connection: close\r\n\r\n" % (studio.host, extra, studio.token)).encode())
                answer = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    answer += data
                s.close()
                self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:200])

    def test_the_device_the_studio_plays_on(self):
        self.assertEqual(studio.state()["initialize"], 0, "Initialize returned 0 on the device asked for")

    def test_the_page_and_its_own_origin(self):
        status, data, r = studio.request("GET", "/?token=" + studio.token, token=False)
        self.assertEqual(status, 200)
        self.assertIn(b"kosound-studio", data)
        self.assertIn("default-src 'none'", r.getheader("Content-Security-Policy"))
        self.assertEqual(r.getheader("Referrer-Policy"), "no-referrer")
        status, _, _ = studio.request("GET", "/api/state", headers={"Origin": "http://" + studio.host})
        self.assertEqual(status, 200)
        status, _, _ = studio.request("GET", "/api/state", headers={"Host": "localhost:%d" % studio.port})
        self.assertEqual(status, 200)


def samples_of(path):
    """The file's samples as the page is given them: full scale 1, channels
    averaged, to 4 places."""
    import wave
    with wave.open(path) as w:
        width, channels, frames = w.getsampwidth(), w.getnchannels(), w.getnframes()
        data = w.readframes(frames)
    if width == 1:
        values = [(b - 128) / 128.0 for b in data]
    else:
        values = [int.from_bytes(data[i:i + 2], "little", signed=True) / 32768.0 for i in range(0, len(data), 2)]
    return [round(sum(values[i:i + channels]) / channels, 4) for i in range(0, len(values), channels)]


class Sounds(unittest.TestCase):
    """A sound of the bank asked for by its slot, as the page's sound view draws it."""

    def sound(self, query):
        status, data, _ = studio.request("GET", "/api/sound?" + query)
        self.assertEqual(status, 200, data)
        return json.loads(data)

    def test_a_looping_slot_shows_its_envelope_and_its_seam(self):
        v = self.sound("table=alarm&index=2&columns=300")
        self.assertEqual(v["file"], "sound/warning.wav")
        samples = samples_of(os.path.join(studio.bank, v["file"]))
        self.assertEqual(v["frames"], len(samples))
        self.assertEqual(len(v["min"]), 300)
        self.assertTrue(all(lo <= hi for lo, hi in zip(v["min"], v["max"])))
        # The envelope holds the sound's own extremes, no more.
        self.assertAlmostEqual(max(v["max"]), max(samples), places=3)
        self.assertAlmostEqual(min(v["min"]), min(samples), places=3)
        # The seam: the file's last 5 ms, then its first.
        n = round(0.005 * v["rate"])
        near = lambda a, b: len(a) == len(b) and all(abs(x - y) <= 1.5e-4 for x, y in zip(a, b))
        self.assertTrue(near(v["seam"]["end"], samples[-n:]), (v["seam"]["end"], samples[-n:]))
        self.assertTrue(near(v["seam"]["start"], samples[:n]), (v["seam"]["start"], samples[:n]))
        # Zoomed in: a stretch of the sound, its own extremes.
        z = self.sound("table=alarm&index=2&from=0.1&to=0.2&columns=50")
        self.assertEqual((z["from"], z["to"], len(z["min"])), (0.1, 0.2, 50))
        stretch = samples[round(0.1 * v["rate"]):round(0.2 * v["rate"])]
        self.assertAlmostEqual(max(z["max"]), max(stretch), places=3)

    def test_a_loop_faded_at_its_ends_shows_its_dip_across_the_turn(self):
        # 3 s of 441 Hz at 0.5, faded over its last and first 150 ms, as the
        # gear horn: its first 50 ms window is a ramp to a third of the
        # tone, 14.3 dB below it; the next within 10 dB.
        import math
        import struct
        import wave
        path = os.path.join(studio.bank, "sound", "gearhorn.wav")
        with open(path, "rb") as f:
            whole = f.read()
        n, k = 3 * 22050, 3307
        frames = b"".join(struct.pack("<h", int(16383 * math.sin(2 * math.pi * i / 50) * min(1.0, i / k, (n - 1 - i) / k)))
                          for i in range(n))
        before = studio.state()["reloads"]
        try:
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(22050)
                w.writeframes(frames)
            studio.wait(lambda s: s["reloads"] > before, 8)
            turn = self.sound("table=alarm&index=3")["turn"]
            self.assertEqual((turn["windowMs"], len(turn["end"]), len(turn["start"])), (50, 6, 6))
            self.assertAlmostEqual(turn["quietDbfs"], -9.0, delta=0.2)
            for levels in (turn["start"], list(reversed(turn["end"]))):
                self.assertAlmostEqual(levels[0], -23.3, delta=0.3)
                self.assertGreater(levels[1], turn["quietDbfs"] - turn["dipDb"])
            # A steady loop of half a second: its turn, a quarter of it each
            # side, as loud as its middle.
            short = self.sound("table=alarm&index=1")["turn"]
            self.assertEqual((len(short["end"]), len(short["start"])), (2, 2))
            self.assertTrue(all(abs(l - short["quietDbfs"]) < 1 for l in short["end"] + short["start"]), short)
        finally:
            before = studio.state()["reloads"]
            with open(path, "wb") as f:
                f.write(whole)
            studio.wait(lambda s: s["reloads"] > before, 8)

    def test_samples_that_are_no_numbers_are_marked_not_drawn_as_silence(self):
        import struct
        path = os.path.join(studio.bank, "sound", "bang.wav")
        with open(path, "rb") as f:
            whole = f.read()
        values = [0.25] * 1000 + [float("nan")] * 7 + [float("inf")] * 3 + [0.25] * 1000
        data = struct.pack("<%df" % len(values), *values)
        fmt = struct.pack("<HHIIHH", 3, 1, 22050, 22050 * 4, 4, 32)
        before = studio.state()["reloads"]
        try:
            with open(path, "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                        b"data" + struct.pack("<I", len(data)) + data)
            studio.wait(lambda s: s["reloads"] > before, 8)
            status, body, _ = studio.request("GET", "/api/sound?table=oneTime&index=3&columns=201")
            if status == 404:
                self.assertIn(b"no numbers", body)  # the slot plays nothing of it, and says why
            else:
                v = json.loads(body)
                self.assertEqual(v["notNumbers"]["samples"], 10)
                self.assertEqual(v["notNumbers"]["columns"], [100])
                # That column holds nothing else: drawn at 0, and marked.
                self.assertEqual((v["min"][100], v["max"][100], v["min"][99], v["max"][101]), (0, 0, 0.25, 0.25))
        finally:
            before = studio.state()["reloads"]
            with open(path, "wb") as f:
                f.write(whole)
            studio.wait(lambda s: s["reloads"] > before, 8)

    def test_a_one_time_sound_has_no_seam_and_a_missing_one_its_fallback(self):
        v = self.sound("table=oneTime&index=3")
        self.assertEqual(v["file"], "sound/bang.wav")
        self.assertFalse(v["loops"])
        self.assertNotIn("seam", v)
        path = os.path.join(studio.bank, "sound", "turboprop.wav")
        os.rename(path, path + ".away")
        before = studio.state()["reloads"]
        try:
            studio.wait(lambda s: s["reloads"] > before, 8)
            self.assertEqual(self.sound("table=engine&index=4")["file"], "sound/prop9.wav",
                             "the file that plays in its place")
        finally:
            before = studio.state()["reloads"]
            os.rename(path + ".away", path)
            studio.wait(lambda s: s["reloads"] > before, 8)

    def test_an_audition_plays_one_file_beside_the_flight_and_stops(self):
        requests = studio.state()["requests"]
        status, data, _ = studio.request("POST", "/api/audition",
                                         {"table": "alarm", "index": 2, "rate": 8000, "loop": True})
        self.assertEqual(status, 200, data)
        s = studio.wait(lambda s: s["audition"]["playing"])
        self.assertEqual((s["audition"]["file"], s["audition"]["rate"], s["audition"]["loop"]),
                         ("sound/warning.wav", 8000, True))
        # The slider: the same voice at another rate.
        studio.request("POST", "/api/audition", {"table": "alarm", "index": 2, "rate": 16000, "loop": True})
        studio.wait(lambda s: s["audition"]["rate"] == 16000 and s["audition"]["playing"])
        studio.request("POST", "/api/audition", {"stop": True})
        studio.wait(lambda s: not s["audition"]["playing"])
        # The plug-in's requests are its own: the audition made no call.
        after = studio.state()["requests"]
        self.assertAlmostEqual(after.pop("enginePower"), requests.pop("enginePower"), places=9)
        self.assertEqual(after, requests)


    def test_a_mend_from_the_page_keeps_the_original_and_restores_it(self):
        # The gear horn starts its loop out of silence: a seam jump.
        path = os.path.join(studio.bank, "sound", "gearhorn.wav")
        kept = os.path.join(studio.bank, "sound", "originals", "gearhorn.wav")
        with open(path, "rb") as f:
            whole = f.read()
        kinds = lambda: [f["kind"] for f in studio.check()["sounds"] if f["warning"] and f["file"] == "sound/gearhorn.wav"]
        self.assertIn("seam-jump", kinds())
        for refused in ({"table": "alarm", "index": 3, "kind": "clipping"}, {"table": "alarm", "index": 3},
                        {"table": "alarm", "index": 9, "kind": "dc"}, {"file": "sound/gearhorn.wav", "kind": "dc"}):
            status, data, _ = studio.request("POST", "/api/mend", refused)
            self.assertEqual(status, 400, (refused, data))
        self.assertEqual(studio.request("GET", "/api/mend")[0], 405)

        before = studio.state()["reloads"]
        status, data, _ = studio.request("POST", "/api/mend", {"table": "alarm", "index": 3, "kind": "seam-jump"})
        self.assertEqual(status, 200, data)
        answer = json.loads(data)["files"][0]
        self.assertEqual((answer["file"], answer["written"], answer["kinds"]), ("sound/gearhorn.wav", True, ["seam-jump"]))
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), whole, "the original, byte for byte")
        studio.wait(lambda s: s["reloads"] > before, 8)
        self.assertNotIn("seam-jump", kinds())
        self.assertTrue(self.sound("table=alarm&index=3")["original"])

        # A/B: the original on the audition's voice, then the mended file.
        studio.request("POST", "/api/audition", {"table": "alarm", "index": 3, "rate": 22050, "loop": True,
                                                 "original": True})
        s = studio.wait(lambda s: s["audition"]["playing"] and s["audition"]["original"])
        self.assertEqual(s["audition"]["file"], "sound/originals/gearhorn.wav")
        studio.request("POST", "/api/audition", {"table": "alarm", "index": 3, "rate": 22050, "loop": True})
        studio.wait(lambda s: s["audition"]["playing"] and s["audition"]["file"] == "sound/gearhorn.wav")
        studio.request("POST", "/api/audition", {"stop": True})

        before = studio.state()["reloads"]
        status, data, _ = studio.request("POST", "/api/restore", {"table": "alarm", "index": 3})
        self.assertEqual(status, 200, data)
        self.assertTrue(json.loads(data)["files"][0]["written"])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), whole)
        self.assertFalse(os.path.exists(kept))
        studio.wait(lambda s: s["reloads"] > before, 8)
        self.assertFalse(self.sound("table=alarm&index=3")["original"])


    def test_a_hostile_record_of_kept_originals_is_answered_not_a_crash(self):
        # The pack's own sound/originals/record.json is a stranger's: the
        # sound's view (its original for the A/B) and a restore from the
        # page answer, the studio lives on, and nothing is restored from it.
        originals = os.path.join(studio.bank, "sound", "originals")
        record = os.path.join(originals, "record.json")
        saved = None
        if os.path.exists(record):
            with open(record, "rb") as f:
                saved = f.read()
        made = not os.path.exists(originals)
        os.makedirs(originals, exist_ok=True)
        path = os.path.join(studio.bank, "sound", "gearhorn.wav")
        with open(path, "rb") as f:
            whole = f.read()
        try:
            for hostile in ({"files": {"gearhorn.wav": 5}},
                            {"files": {"gearhorn.wav": {"versions": [{"file": "gearhorn.wav", "sha256": "a" * 64,
                                                                      "bytes": 4, "kept": 7}], "mended": ""}}},
                            {"files": {"/etc/passwd": {"versions": [], "mended": 5}}}):
                with open(record, "w") as f:
                    json.dump(hostile, f)
                self.assertFalse(self.sound("table=alarm&index=3")["original"], hostile)
                status, data, _ = studio.request("POST", "/api/restore", {"table": "alarm", "index": 3})
                self.assertEqual(status, 200, (hostile, data))
                if "gearhorn.wav" in hostile["files"]:
                    self.assertFalse(json.loads(data)["files"][0]["written"], data)
                    self.assertIn(b"not trusted", data)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), whole, "nothing restored from a hostile record")
            self.assertIn("frames", studio.state())
        finally:
            if saved is not None:
                with open(record, "wb") as f:
                    f.write(saved)
            elif os.path.exists(record):
                os.remove(record)
            if made:
                shutil.rmtree(originals, ignore_errors=True)


class Limits(unittest.TestCase):
    """What a local process can do to the server, bounded."""

    def test_idle_connections_are_cut_and_hold_no_place(self):
        # More idle connections than the server takes, sending nothing: each
        # is cut within the request limit, and a request made meanwhile is
        # answered (503 at worst, never reset).
        idle = [socket.create_connection(("127.0.0.1", studio.port)) for _ in range(200)]
        try:
            status, _, _ = studio.request("GET", "/api/state")
            self.assertIn(status, (200, 503))
            time.sleep(2.5)
            for s in idle:
                s.settimeout(2.0)
                try:
                    data = s.recv(4096)
                except (ConnectionResetError, socket.timeout) as e:
                    self.fail("an idle connection was not closed in order: %r" % e)
                self.assertTrue(data == b"" or data.startswith(b"HTTP/1.1 503"), data[:80])
            status, _, _ = studio.request("GET", "/api/state")
            self.assertEqual(status, 200, "the places are free again")
        finally:
            for s in idle:
                s.close()

    def test_many_clients_get_an_answer_each(self):
        import concurrent.futures
        def client(_):
            answers = []
            for _ in range(50):
                try:
                    status, _, _ = studio.request("GET", "/api/state")
                    answers.append(status)
                except (ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected) as e:
                    answers.append(repr(e))
            return answers
        with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
            answers = [a for batch in pool.map(client, range(64)) for a in batch]
        self.assertEqual([a for a in answers if a not in (200, 503)], [], "every request answered")
        self.assertGreater(answers.count(200), len(answers) // 2)


    def test_clients_without_the_token_never_starve_the_page(self):
        # 140 local clients that each connect, send half a request and wait,
        # again and again, for a few seconds: the page's own requests (with
        # its token) are answered meanwhile.
        import threading
        stop = time.monotonic() + 6.0
        def pest():
            while time.monotonic() < stop:
                s = None
                try:
                    s = socket.create_connection(("127.0.0.1", studio.port), timeout=3)
                    s.sendall(b"GET /api/state HTTP/1.1\r\nHost: ")
                    s.recv(64)
                except OSError:
                    pass
                finally:
                    if s:
                        s.close()
        pests = [threading.Thread(target=pest) for _ in range(140)]
        for t in pests:
            t.start()
        time.sleep(1.0)
        answers = []
        while time.monotonic() < stop - 0.5:
            try:
                answers.append(studio.request("GET", "/api/state")[0])
            except OSError as e:
                answers.append(repr(e))
            time.sleep(0.05)
        for t in pests:
            t.join()
        self.assertGreater(len(answers), 20)
        self.assertGreaterEqual(answers.count(200), len(answers) * 0.95, answers)

    def test_a_mend_without_the_token_is_refused_at_the_door_and_takes_no_place(self):
        import concurrent.futures
        def mend(_):
            status, data, _ = studio.request("POST", "/api/mend", {"table": "alarm", "index": 3, "kind": "seam-jump"},
                                             token=False)
            return status, data
        with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
            answers = list(pool.map(mend, range(16)))
        # Each is refused for its token, none told to wait behind the others.
        self.assertEqual([a for a in answers if a[0] != 403], [], answers[:3])
        self.assertTrue(all(b"X-KoSound-Token" in a[1] for a in answers))

    def test_mends_wait_their_turn_a_few_at_a_time(self):
        import concurrent.futures
        before = studio.state()["reloads"]
        def mend(_):
            status, data, r = studio.request("POST", "/api/mend", {"table": "alarm", "index": 3, "kind": "seam-jump"})
            return status, r.getheader("Retry-After"), data
        with concurrent.futures.ThreadPoolExecutor(max_workers=24) as pool:
            answers = list(pool.map(mend, range(24)))
        self.assertEqual([a for a in answers if a[0] not in (200, 429)], [])
        busy = [a for a in answers if a[0] == 429]
        self.assertTrue(busy, "24 mends at once: some are told to wait")
        self.assertTrue(all(a[1] == "1" and b"waiting their turn" in a[2] for a in busy), busy[:2])
        # One of them mended the loop; the rest found nothing left to mend.
        written = [json.loads(a[2])["files"][0]["written"] for a in answers if a[0] == 200]
        self.assertEqual(written.count(True), 1, answers)
        status, data, _ = studio.request("POST", "/api/restore", {"table": "alarm", "index": 3})
        self.assertEqual(status, 200, data)
        self.assertTrue(json.loads(data)["files"][0]["written"], data)
        # The bank's reloads for the mend and the restore are over before the
        # next test counts its own.
        studio.wait(lambda s: s["reloads"] > before, 8)
        settled, last, since = time.monotonic() + 10, studio.state()["reloads"], time.monotonic()
        while time.monotonic() < settled and time.monotonic() - since < 1.5:
            time.sleep(0.1)
            now = studio.state()["reloads"]
            if now != last:
                last, since = now, time.monotonic()


class Usage(unittest.TestCase):
    def run_studio(self, *words, tmp=None):
        env = dict(os.environ, ALSOFT_CONF="/dev/null")
        if tmp:
            env["TMPDIR"] = tmp
        return subprocess.run(shlex.split(STUDIO) + ["--bank", studio.bank, "--no-device"] + list(words),
                              capture_output=True, text=True, env=env, timeout=60)

    def test_options_that_are_no_numbers_are_refused(self):
        for words in (["--seconds", "nan"], ["--seconds", "-1"], ["--seconds", "inf"], ["--seconds", ""],
                      ["--port", ""], ["--port", "65536"]):
            with self.subTest(words=words):
                self.assertEqual(self.run_studio(*words).returncode, 2)

    def test_a_studio_that_cannot_serve_leaves_no_recording_behind(self):
        if "wine" in STUDIO:
            self.skipTest("Wine's temporary folder is the prefix's own")
        tmp = tempfile.mkdtemp(prefix="kosound-studio-tmp-")
        try:
            out = self.run_studio("--port", str(studio.port), tmp=tmp)  # taken by the studio under test
            self.assertEqual(out.returncode, 1, out.stderr)
            self.assertIn("cannot listen", out.stderr)
            self.assertEqual(os.listdir(tmp), [])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class Stalls(unittest.TestCase):
    def test_stalled_and_many_clients_leave_the_frames_running(self):
        stalled = []
        for i in range(40):
            s = socket.create_connection(("127.0.0.1", studio.port))
            if i % 2 == 0:
                s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1")  # and nothing more
            stalled.append(s)
        time.sleep(1.0)
        for s in stalled[:20]:
            s.close()
        time.sleep(0.2)
        before = studio.state()["frames"]
        time.sleep(0.5)
        after = studio.state()
        self.assertGreaterEqual(after["frames"] - before, 20, "the frame loop went on at about 60 a second")
        for s in stalled[20:]:
            s.close()


class Playing(unittest.TestCase):
    def test_engine_frequency_follows_the_power(self):
        studio.call({"call": "SetVehicleName", "name": "NOBODY"})
        base = 11025  # the demo bank's sound/prop9.wav
        for power in (0.0, 0.35, 1.0):
            with self.subTest(power=power):
                studio.call({"call": "SetEngine", "type": 3, "power": power})
                want = int((power + 1.0) * base * 0.5)
                studio.wait(lambda s: [v for v in s["voices"] if v["where"] == "engine propeller"][0]["frequency"]
                            == want)
                v = studio.voice("engine propeller")
                self.assertTrue(v["looping"])
                self.assertAlmostEqual(v["volumeDb"], int((power - 1.0) * 400.0) / 100.0, places=2)

    def test_an_event_plays_a_pool_voice(self):
        studio.call({"call": "SetOneTime", "id": 3})
        studio.wait(lambda s: any(v["where"].startswith("bang") and v.get("playing") for v in s["voices"])
                    or any(e[1] == "bang" for e in s["events"]))
        self.assertTrue(any(e[1] == "bang" for e in studio.state()["events"]))

    def test_edited_bank_is_reloaded_and_checked(self):
        before = studio.state()["reloads"]
        with open(os.path.join(studio.bank, "sound", "hit.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunk")
        s = studio.wait(lambda s: s["reloads"] > before, 8)
        self.assertIn("sound/hit.wav", s["lastReload"])
        problems = [f for f in studio.check(s["reloads"])["bank"] if f["problem"]]
        self.assertTrue(any("hit.wav" in f["subject"] for f in problems), problems)
        self.assertTrue(studio.voice("engine jet")["loaded"], "the rest of the bank plays")

    def test_the_check_renders_the_flights_headroom(self):
        # Where the tools have OpenAL Soft and where they mix on their own
        # (the Windows build) alike.
        headroom = studio.check()["headroom"]
        self.assertTrue(headroom["rendered"], headroom)
        self.assertRegex(headroom["line"],
                         r"^the demo flight, 62\.00 s: the mix's peak [+-]\d+\.\d dBFS, \d+ samples past full scale")

    def test_a_refused_file_names_the_fallback_that_plays(self):
        path = os.path.join(studio.bank, "sound", "gun3.wav")
        with open(path, "rb") as f:
            whole = f.read()
        before = studio.state()["reloads"]
        try:
            with open(path, "wb") as f:
                f.write(b"RIFF\x10\x00\x00\x00WAVEjunk")  # there, and refused
            studio.wait(lambda s: s["reloads"] > before, 8)
            gun = studio.voice("gun 3")
            self.assertTrue(gun["loaded"])
            self.assertEqual(gun["file"], "sound/gun.wav", "the page names the file that plays")
        finally:
            before = studio.state()["reloads"]
            with open(path, "wb") as f:
                f.write(whole)
            studio.wait(lambda s: s["reloads"] > before, 8)
        self.assertEqual(studio.voice("gun 3")["file"], "sound/gun3.wav")

    def test_the_names_come_from_the_studio(self):
        status, data, _ = studio.request("GET", "/api/names")
        self.assertEqual(status, 200)
        names = json.loads(data)
        self.assertEqual(names["engines"][3], "propeller")
        self.assertEqual(names["oneTimes"][16], "blast 5")
        self.assertEqual([v["where"] for v in studio.state()["voices"] if v["where"].startswith("gun ")],
                         ["gun " + n for n in names["guns"][1:]])

    def test_a_file_caught_half_written_is_taken_once_whole(self):
        path = os.path.join(studio.bank, "sound", "rocket.wav")
        with open(path, "rb") as f:
            whole = f.read()
        before = studio.state()["reloads"]
        with open(path, "wb") as f:
            f.write(whole[: len(whole) // 2])
            f.flush()
            time.sleep(0.15)
            f.write(whole[len(whole) // 2:])
        s = studio.wait(lambda s: s["reloads"] > before, 8)
        time.sleep(1.2)  # any second reload would come by now
        s = studio.state()
        self.assertEqual(s["reloads"], before + 1, "one reload, of the whole file")
        rocket = [f for f in studio.check(s["reloads"])["bank"] if f["subject"] == "sound/rocket.wav"][0]
        self.assertFalse(rocket["problem"], rocket)
        self.assertTrue(studio.voice("rocket")["loaded"])

    def test_recording_replays_to_the_same_calls(self):
        studio.call({"call": "SetEngine", "type": 1, "power": 0.8})
        studio.call({"call": "SetMachineGun", "on": 1})
        time.sleep(0.3)
        status, data, r = studio.request("GET", "/api/recording")
        self.assertEqual(status, 200)
        self.assertIn("attachment", r.getheader("Content-Disposition"))
        recording = os.path.join(studio.dir, "session.rec")
        with open(recording, "wb") as f:
            f.write(data)
        counts = {}
        for line in data.decode().splitlines():
            m = re.match(r"@\d+ (\w+)", line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        self.assertGreater(counts.get("KeepPlaying", 0), 10)
        out = subprocess.run([REPLAY, recording, "--bank", studio.bank, "--render",
                              os.path.join(studio.dir, "session.wav"), "--quiet"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        line = [l for l in (out.stdout + out.stderr).splitlines() if l.startswith("calls")][0]
        for kind, n in counts.items():
            self.assertIn("%s %d" % (kind, n), line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
