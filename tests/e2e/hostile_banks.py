#!/usr/bin/env python3
"""Banks a stranger could hand out, against the module as a host loads it,
kosound-check and kosound-studio, each within a time and a memory bound.

  hostile_banks.py BANK MODULE FLIGHT_HOST CHECK STUDIO REPLAY [--sanitized]

BANK is a good bank (the demo bank) that each case copies and spoils: a FIFO
under a sound's or the configuration's name (an ordinary open waits for a
writer for ever), the configuration a link to /dev/zero, a link to itself, a
sparse file whose header declares 4 GiB, a bank of sparse files, a folder that cannot be searched, a
loop of one frame, floats that are no numbers, absurd rates, a configuration
of 2 MB of one-word lines, a ten-minute file as the fallback of five slots.
For each: the host flies its flight and exits 0; kosound-check exits 0 or 1
with the reason it must give, and its --mend and --restore end within the
same bounds; the studio serves its state, its check and the
spoilt slot's view (200, or 404 with a reason), goes on running its frames
through a reload, and ends when asked. Then a render of an hour's flight,
whose memory must not grow with its length.

With --sanitized (an ASan or TSan build) the times are longer and memory is
not bounded (the sanitizer's own shadow is most of it).
"""
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BANK, MODULE, FLIGHT_HOST, CHECK, STUDIO, REPLAY = sys.argv[1:7]
SANITIZED = "--sanitized" in sys.argv[7:]
del sys.argv[1:]

SECONDS = 180.0 if SANITIZED else 45.0  # for any one program to end
MEGABYTES = None if SANITIZED else 450  # the most any one program may hold
ENV = dict(os.environ, ALSOFT_DRIVERS="null", ALSOFT_CONF="/dev/null")
# As root every permission is granted: the case of a folder that cannot be
# searched runs as nobody.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


# A program's peak memory counts the memory of the process that started it
# as it started (its pages until exec): each is started by this small
# launcher, which reports the peak (KB) to a file, passes SIGTERM on, and
# exits as the program did.
LAUNCHER = r"""
import os, signal, subprocess, sys
p = subprocess.Popen(sys.argv[2:])
signal.signal(signal.SIGTERM, lambda *_: p.send_signal(signal.SIGTERM))
while True:
    try:
        _, status, usage = os.wait4(p.pid, 0)
        break
    except InterruptedError:
        pass
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def launch(words, cwd=None, stdin=subprocess.DEVNULL, stdout=None, stderr=None):
    peak = tempfile.NamedTemporaryFile(delete=False)
    peak.close()
    p = subprocess.Popen([sys.executable, "-c", LAUNCHER, peak.name] + words, cwd=cwd, env=ENV, stdin=stdin,
                         stdout=stdout, stderr=stderr, start_new_session=True)
    p.peak_file = peak.name
    return p


def ended(p, seconds):
    """Waits for a launched program; its status and peak memory (MB)."""
    try:
        status = p.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        raise
    with open(p.peak_file) as f:
        text = f.read()
    os.remove(p.peak_file)
    return status, int(text or 0) / 1024.0


def run(words, cwd=None, seconds=SECONDS):
    """Runs a program to its end within the bound; its status, output and
    the most memory it held (MB)."""
    with tempfile.TemporaryFile() as out:
        p = launch(words, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        try:
            status, mb = ended(p, seconds)
        except subprocess.TimeoutExpired:
            out.seek(0)
            raise AssertionError("%s did not end within %.0f s: %s" % (words[0], seconds, out.read()[-2000:]))
        out.seek(0)
        return status, out.read().decode("utf-8", "replace"), mb


def wav(rate=22050, channels=1, bits=16, tag=1, samples=b"", declared=None):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block & 0xFFFFFFFF, block, bits)
    length = len(samples) if declared is None else declared
    return b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + \
        b"data" + struct.pack("<I", length) + samples


def tone(seconds, rate=22050):
    """441 Hz, whole cycles repeated: a long tone without holding this
    process's memory high (a child's peak counts this process's at its
    start)."""
    import math
    cycle = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * i / 50))) for i in range(50))
    return cycle * int(seconds * rate / 50)


# Each case: how to spoil the bank (given its path), the slot whose view the
# studio is asked for, and words kosound-check's report must hold.
def fifo(name):
    return lambda bank: (os.remove(os.path.join(bank, name)) if os.path.exists(os.path.join(bank, name)) else None,
                         os.mkfifo(os.path.join(bank, name)))


def link(name, target):
    def spoil(bank):
        path = os.path.join(bank, name)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    return spoil


def write(name, data):
    def spoil(bank):
        with open(os.path.join(bank, name), "wb") as f:
            f.write(data)
    return spoil


def sparse_lie(bank):
    path = os.path.join(bank, "sound", "engine.wav")
    with open(path, "wb") as f:
        f.write(wav(declared=0xFFFFFFFF))
        f.truncate(44 + 0x110000000)  # 4.25 GiB, on disk a few bytes


def sparse_bank(bank):
    # Every file of the bank 4 MiB of samples stored as a hole: a sparse file
    # holds what it says, zeros, read whole as the same file written out
    # would be (a bank of files that reach the bank's own bound costs what
    # such a bank costs, sparse or not).
    for name in os.listdir(os.path.join(bank, "sound")):
        path = os.path.join(bank, "sound", name)
        with open(path, "wb") as f:
            f.write(wav(declared=0x400000))
            f.truncate(44 + 0x400000)


def long_fallback(bank):
    # sound/prop9.wav plays as the propeller and stands in for engines 4 to 7.
    write("sound/prop9.wav", wav(samples=tone(600)))(bank)
    for name in ("turboprop", "helicopter", "car", "ship"):
        os.remove(os.path.join(bank, "sound", name + ".wav"))


def unsearchable(bank):
    os.chmod(os.path.join(bank, "sound"), 0)


def floats(values):
    return wav(rate=22050, bits=32, tag=3, samples=struct.pack("<%df" % len(values), *values))


INF, NAN = float("inf"), float("nan")
CASES = [
    ("a FIFO under a sound's name", fifo("sound/gun.wav"), ("gun", 1), "not a regular file"),
    ("a FIFO as the configuration", fifo("plugin/sndTarnwick.cfg"), ("gun", 1),
     "the configuration is not read: not a regular file"),
    ("the configuration a link to /dev/zero", link("plugin/sndTarnwick.cfg", "/dev/zero"), ("gun", 1),
     "the configuration is not read: not a regular file"),
    ("a link to itself", link("sound/gun2.wav", "gun2.wav"), ("gun", 2), "a symbolic link that leads back to itself"),
    ("a sparse file that declares 4 GiB", sparse_lie, ("engine", 1), "more than the 268435455 a sound buffer takes"),
    ("a folder that cannot be searched", unsearchable, ("engine", 1), "the file cannot be read (permissions)"),
    ("a loop of one frame", write("sound/warning.wav", wav(channels=2, samples=struct.pack("<hh", 9000, -9000))),
     ("alarm", 2), "loop seam 0.000"),
    ("floats that are no numbers", write("sound/stallhorn.wav", floats([0.5, INF, -INF, NAN] * 500)), ("alarm", 1),
     "float samples that are no numbers"),
    ("floats at the float's limit", write("sound/stallhorn.wav", floats([3.4e38, -3.4e38] * 1000)), ("alarm", 1),
     "float samples that are no numbers"),
    ("a rate of 4294967295", write("sound/gearhorn.wav", wav(rate=0xFFFFFFFF, samples=tone(0.1))), ("alarm", 3),
     "a sample rate of 4294967295"),
    ("a rate of 0", write("sound/hit.wav", wav(rate=0, samples=tone(0.1))), ("oneTime", 6), "refused"),
    ("a configuration of 2 MB of one-word lines", write("plugin/sndTarnwick.cfg", b"A\n" * 1000000), ("gun", 1),
     "more than the 1048576 the plug-in reads"),
    ("a ten-minute fallback in five slots", long_fallback, ("engine", 4), "engine 4 (turboprop)"),
    ("every file sparse", sparse_bank, ("engine", 1), "95.109 s"),
]


class Studio:
    """kosound-studio on a bank, on no sound device, until stopped."""

    def __init__(self, bank, prefix):
        self.out = tempfile.TemporaryFile()
        self.process = launch(prefix + [STUDIO, "--bank", bank, "--no-device"], stdout=subprocess.PIPE, stderr=self.out)
        deadline = time.monotonic() + SECONDS
        line = b""
        while not line and time.monotonic() < deadline and self.process.poll() is None:
            line = self.process.stdout.readline()
        m = re.search(rb"open (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64})", line)
        if not m:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.out.seek(0)
            raise AssertionError("the studio printed no address: %r %s" % (line, self.out.read()[-2000:]))
        self.base, self.token = m.group(1).decode(), m.group(2).decode()

    def get(self, path):
        r = urllib.request.Request(self.base + path, headers={"X-KoSound-Token": self.token})
        try:
            with urllib.request.urlopen(r, timeout=SECONDS) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def state(self):
        status, body = self.get("/api/state")
        assert status == 200, (status, body[:200])
        return json.loads(body)

    def wait(self, predicate, what):
        deadline = time.monotonic() + SECONDS
        while time.monotonic() < deadline:
            s = self.state()
            if predicate(s):
                return s
            time.sleep(0.1)
        raise AssertionError("the studio never came to %s" % what)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            result = ended(self.process, SECONDS)
        except subprocess.TimeoutExpired:
            raise AssertionError("the studio did not end within %.0f s of SIGTERM" % SECONDS)
        finally:
            self.process.stdout.close()
            self.out.close()
        return result


class HostileBanks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kosound-hostile-")
        os.chmod(self.dir, 0o755)  # for the case that runs as nobody
        self.logs = os.path.join(self.dir, "logs")
        os.mkdir(self.logs)
        os.chmod(self.logs, 0o777)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def bounded(self, what, megabytes):
        print("  %s: %.0f MB" % (what, megabytes), flush=True)
        if MEGABYTES is not None:
            self.assertLess(megabytes, MEGABYTES, "%s held %.0f MB" % (what, megabytes))

    def test_each_hostile_bank(self):
        for name, spoil, (table, index), words in CASES:
            with self.subTest(name):
                print(name, flush=True)
                bank = os.path.join(self.dir, re.sub(r"\W+", "-", name))
                shutil.copytree(BANK, bank)
                for root, dirs, files in os.walk(bank):
                    for d in dirs:
                        os.chmod(os.path.join(root, d), 0o755)
                    for f in files:
                        os.chmod(os.path.join(root, f), 0o644)
                spoil(bank)
                prefix = AS_NOBODY if spoil is unsearchable else []

                # The module as a host loads it: its flight, to its end.
                status, output, mb = run(prefix + [FLIGHT_HOST, MODULE, os.path.join(self.logs, os.path.basename(bank) + ".log")],
                                         cwd=bank)
                self.assertEqual(status, 0, output[-2000:])
                self.bounded("the host", mb)

                # kosound-check: the reason, in the text and in JSON (the
                # flight rendered through the bank once, for the text).
                status, text, mb = run(prefix + [CHECK, "--bank", bank])
                self.assertIn(status, (0, 1), text[-2000:])
                self.assertIn(words, text)
                self.bounded("kosound-check", mb)
                status, report, mb = run(prefix + [CHECK, "--bank", bank, "--json", "--no-flight"])
                self.assertIn(status, (0, 1), report[-2000:])
                json.loads(report)
                self.bounded("kosound-check --json", mb)
                # A mend of whatever it finds, and the originals put back:
                # within the same bounds, and nothing written through a link.
                status, output, mb = run(prefix + [CHECK, "--bank", bank, "--mend"])
                self.assertIn(status, (0, 1), output[-2000:])
                self.bounded("kosound-check --mend", mb)
                status, output, mb = run(prefix + [CHECK, "--bank", bank, "--restore"])
                self.assertIn(status, (0, 1), output[-2000:])
                self.bounded("kosound-check --restore", mb)

                # The studio: its state, its check, the slot's view; frames on
                # through a reload; an end when asked.
                studio = Studio(bank, prefix)
                try:
                    studio.wait(lambda s: s["frames"] > 0, "its first frame")
                    status, body = studio.get("/api/check")
                    self.assertEqual(status, 200)
                    json.loads(body)
                    status, body = studio.get("/api/sound?table=%s&index=%d" % (table, index))
                    self.assertIn(status, (200, 404), body[:300])
                    self.assertIn(b"error" if status == 404 else b"min", body)
                    if spoil is not unsearchable:
                        before = studio.state()
                        write("sound/gun3.wav", wav(samples=tone(0.2)))(bank)
                        studio.wait(lambda s: s["reloads"] > before["reloads"], "a reload")
                        after = studio.wait(lambda s: s["frames"] > before["frames"] + 30, "frames after the reload")
                        self.assertGreaterEqual(after["checkedReload"], 0)
                finally:
                    status, mb = studio.stop()
                self.assertEqual(status, 0)
                self.bounded("the studio", mb)

    def test_a_flight_that_is_no_file_is_refused_on_the_report(self):
        fifo = os.path.join(self.dir, "flight.fifo")
        os.mkfifo(fifo)
        huge = os.path.join(self.dir, "huge.scenario")
        with open(huge, "wb") as f:
            f.write(b"end 10\n")
            f.truncate(600 << 20)
        flights = [
            (fifo, "not a regular file"),
            ("/dev/zero", "not a regular file"),
            (self.dir, "a directory stands where the file should be"),
            ("/dev/stdin", "not a regular file"),
            ("/proc/self/mem", "holds no flight"),
            (huge, "more than the 512 MiB a scenario or a recording holds"),
        ]
        for flight, words in flights:
            with self.subTest(flight):
                status, text, mb = run([CHECK, "--bank", BANK, "--flight", flight])
                self.assertEqual(status, 1, text[-2000:])
                self.assertRegex(text, r"headroom\n    \S.*: not rendered: .*" + re.escape(words))
                self.bounded("kosound-check --flight " + flight, mb)
                status, report, _ = run([CHECK, "--bank", BANK, "--flight", flight, "--json"])
                self.assertIn(words, json.loads(report)["headroom"]["why"])

    def test_a_long_render_holds_no_more_than_a_short_one(self):
        minutes = 10 if SANITIZED else 60
        scenario = os.path.join(self.dir, "long.scenario")
        with open(scenario, "w") as f:
            f.write("end %d\n0 SetEngine 3 0 0.5\n0..%d every 1 SetOneTime 6\n" % (minutes * 60, minutes * 60 - 1))
        status, output, mb = run([REPLAY, scenario, "--bank", BANK, "--quiet", "--render",
                                  os.path.join(self.dir, "long.wav")], seconds=SECONDS * 4)
        self.assertEqual(status, 0, output[-2000:])
        print("a render of %d minutes: %.0f MB" % (minutes, mb), flush=True)
        if MEGABYTES is not None:
            # An hour held whole was 1.3 GB of floats; streamed, tens of MB.
            self.assertLess(mb, 150, "the render of %d minutes held %.0f MB" % (minutes, mb))
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "long.wav")), 44 + minutes * 60 * 44100 * 4)


if __name__ == "__main__":
    unittest.main(verbosity=2)
