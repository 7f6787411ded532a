#!/usr/bin/env python3
"""The time from a call to the sound, on a real audio server.

Starts an audio server of its own (device_loss_live's: its own runtime
directory and home, a null sink; PulseAudio, or with --server pipewire
PipeWire with wireplumber and pipewire-pulse), captures the sink's monitor with
parec while noting when each piece of it arrives, and runs a host (the
command after --, tests/e2e/latency_host.c) that writes the time of each call
on its clock. Writes the bank it plays into a directory of its own: a click
(sound/bang.wav) and a 400 Hz engine tone at 22050 Hz (sound/prop9.wav), so
that power 0 plays 200 Hz and power 1 400 Hz.

  latency_live.py [--json FILE] [--server pulseaudio|pipewire] [--beside-pacat] [--beside-full]
                  [--after-silence] [--ten-minutes [--together]] -- COMMAND...

Prints, for every click, the time from KoSoundDllSetOneTime to its first
sample at the sink, for every power step the time from the KeepPlaying that
applies it to the new pitch at the sink, and what the server reports of the
host's stream (pactl list sink-inputs); with --beside-pacat, then, in the
same run on the same server, the same for pacat --latency-msec=10 fed in
real time (a desktop's ordinary client); with --beside-full, a player fed
from a file (libpulse's simple API, 10 ms asked, its whole grant kept
filled, as pacat playing a file keeps it), from the moment each of its
clicks was handed over and from the moment it was due: its writes block
until the server takes a turn, so that a click it is to play at a given
moment, as a game's event comes, waits for the next turn before it is
handed over, as the host's click waits for the stream's next request.
Passes when every click and every
step reached the sink; the figures are measurements, not limits.

--ten-minutes: the host's long flight (a click every 1.5 s for ten
minutes, each client beside it the same for the next ten), with the
medians of each 20 s. With --together as well, the player fed from a file
plays during the host's flight instead of after it, each of its clicks
halfway between two of the host's: both are dated by the same stretch of
the recording, so their difference holds whatever the recording's own
timing does over the twenty minutes of two flights one after the other.

--after-silence: the host's quiet flight (five clicks 3 s apart and nothing
else): each click comes after a silence the stream goes quiet in (corked, so
that the sink may sleep); passes when the server saw the stream corked and
every click reached the sink.
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_loss_live import PipeWireServer, PulseServer  # noqa: E402

RATE = 44100
CLOCK = time.CLOCK_MONOTONIC_RAW


def wav(path, rate, samples):
    data = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(v * 32767))))) for v in samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def write_bank(root):
    os.makedirs(os.path.join(root, "sound"))
    # A click: 5 ms of a 2 kHz tone at full scale, then silence.
    click = [math.sin(2 * math.pi * 2000 * i / 22050) * (1 if i < 110 else 0) for i in range(22050 // 4)]
    wav(os.path.join(root, "sound", "bang.wav"), 22050, click)
    wav(os.path.join(root, "sound", "prop9.wav"), 22050,
        [0.5 * math.sin(2 * math.pi * 400 * i / 22050) for i in range(22050)])


class Capture:
    """parec from the sink's monitor; each read noted with the frames so far."""

    def __init__(self, server, sink="out"):
        self.proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--format=s16le", "--rate=%d" % RATE,
                                      "--channels=2", "--latency-msec=2"], env=server.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data = bytearray()
        self.reads = []  # (clock after the read, frames received by then)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            self.data += chunk
            self.reads.append((time.clock_gettime(CLOCK), len(self.data) // 4))

    def stop(self):
        self.proc.terminate()
        self.thread.join(timeout=5)

    def timeline(self):
        """The left channel, and the clock time of its frame 0: the earliest
        any frame could have been played, by the reads' lower envelope (a
        frame arrives at least as late as it played)."""
        n = len(self.data) // 4
        left = struct.unpack("<%dh" % (2 * n), bytes(self.data[: 4 * n]))[0::2]
        origin = min(t - frames / RATE for t, frames in self.reads[len(self.reads) // 10:])
        return [x / 32768 for x in left], origin

    def origin_near(self, when, span=10.0):
        """The same, from the reads within span seconds of when: over ten
        minutes a monitor drops and gains enough frames that one origin for
        the whole recording no longer dates its frames."""
        near = [t - frames / RATE for t, frames in self.reads[len(self.reads) // 100:] if abs(t - when) < span]
        return min(near) if near else None


def first_sound_after(left, index, threshold=0.1):
    for i in range(max(index, 0), len(left)):
        if abs(left[i]) > threshold:
            return i
    return None


def rising_crossings(left, start, end):
    out = []
    for i in range(max(start, 1), min(end, len(left))):
        if left[i - 1] < 0 <= left[i]:
            out.append(i - left[i] / (left[i] - left[i - 1]))
    return out


def pitch_change(left, index, to_hz):
    """The first rising zero crossing after index from which two periods in a
    row have the new pitch (within 10 %)."""
    xs = rising_crossings(left, index - RATE // 20, index + RATE // 2)
    want = RATE / to_hz
    for a, b, c in zip(xs, xs[1:], xs[2:]):
        if a >= index - RATE // 50 and abs((b - a) - want) < 0.1 * want and abs((c - b) - want) < 0.1 * want:
            return a
    return None


def stream_latencies(server, samples, stop, corked):
    """The host's stream as the server reports it, every 0.5 s, and whether
    it was seen corked."""
    while not stop.is_set():
        try:
            text = server.pactl("list", "sink-inputs")
        except subprocess.CalledProcessError:
            text = ""
        buffer = sink = None
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("Buffer Latency:"):
                buffer = float(line.split()[2])
            elif line.startswith("Sink Latency:"):
                sink = float(line.split()[2])
            elif line == "Corked: yes":
                corked.append(time.clock_gettime(CLOCK))
        if buffer is not None and sink is not None:
            samples.append((buffer / 1000, sink / 1000))  # in ms
        stop.wait(0.5)


def click_pieces():
    """2.5 ms of silence and 2.5 ms of a 2 kHz tone at full scale, s16 stereo."""
    piece = RATE // 400
    return b"\0" * (4 * piece), b"".join(struct.pack("<hh", v, v) for v in
                                        (int(32767 * math.sin(2 * math.pi * 2000 * i / RATE)) for i in range(piece)))


def pacat_clicks(env, count=20, spacing=0.4):
    """pacat --latency-msec=10, as a desktop's ordinary client plays: fed
    in real time, 2.5 ms at a time, silence with a click (5 ms of 2 kHz at
    full scale) every spacing seconds. The clock time each click was handed
    over."""
    p = subprocess.Popen(["pacat", "--playback", "--latency-msec=10", "--format=s16le", "--rate=%d" % RATE,
                          "--channels=2", "--client-name=pacat-beside"], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    silence, click = click_pieces()
    piece = len(silence) // 4  # frames
    times = []
    # Nothing is written until its stream is there, so that no silence
    # waits in pacat's own buffer ahead of the clicks.
    time.sleep(0.5)
    start = time.clock_gettime(CLOCK)
    written = 0
    next_click = start + 1.0
    try:
        while len(times) < count or time.clock_gettime(CLOCK) < next_click:
            now = time.clock_gettime(CLOCK)
            due = start + written / RATE
            if now < due:
                time.sleep(min(due - now, 0.002))
                continue
            if now >= next_click and len(times) < count:
                times.append(time.clock_gettime(CLOCK))
                p.stdin.write(click + click)
                written += 2 * piece
                next_click += spacing
            else:
                p.stdin.write(silence)
                written += piece
            p.stdin.flush()
    finally:
        p.stdin.close()
        p.wait(timeout=10)
    return times


def simple_stream(name):
    """A playback stream on libpulse's simple API asking for 10 ms, s16 stereo
    at RATE, on the server of the process's environment: the library and the
    stream. Its writes block while the buffer the server granted is full, so
    that a player writing ahead keeps the whole grant filled, as pacat
    playing a file does."""
    import ctypes

    class SampleSpec(ctypes.Structure):
        _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

    class BufferAttr(ctypes.Structure):
        _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

    simple = ctypes.CDLL("libpulse-simple.so.0")
    simple.pa_simple_new.restype = ctypes.c_void_p
    simple.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
    simple.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    simple.pa_simple_free.argtypes = [ctypes.c_void_p]
    error = ctypes.c_int(0)
    sample_format = SampleSpec(3, RATE, 2)  # PA_SAMPLE_S16LE
    none = 0xFFFFFFFF
    attr = BufferAttr(none, RATE // 100 * 4, none, none, none)  # a 10 ms target
    stream = simple.pa_simple_new(None, name.encode(), 1, None, name.encode(), ctypes.byref(sample_format), None,
                                  ctypes.byref(attr), ctypes.byref(error))
    if not stream:
        raise SystemExit("FAIL: libpulse's simple API gave no stream (%d)" % error.value)

    def write(data):
        if simple.pa_simple_write(stream, data, len(data), None) < 0:
            raise SystemExit("FAIL: the simple stream failed")

    def close():
        simple.pa_simple_drain(stream, None)
        simple.pa_simple_free(stream)
    return write, close


def full_client(count, spacing, first=None):
    """A player fed from a file (simple_stream), silence 2.5 ms at a time and
    a click (as pacat_clicks') every spacing seconds, the first at clock time
    first (half a second after its start if none); prints, for each click,
    the clock time it was due and the one it was handed over."""
    write, close = simple_stream("full-beside")
    silence, click = click_pieces()
    for _ in range(200):  # half a second: the buffer full before the first click
        write(silence)
    next_click = first if first is not None else time.clock_gettime(CLOCK) + 0.5
    clicks = 0
    while clicks < count:
        if time.clock_gettime(CLOCK) >= next_click:
            print("%.6f %.6f" % (next_click, time.clock_gettime(CLOCK)), flush=True)
            data = click + click
            clicks += 1
            next_click += spacing
        else:
            data = silence
        write(data)
    for _ in range(100):
        write(silence)
    close()


def start_full_client(env, count, spacing, first=None):
    """full_client, in a process of its own on the server's env."""
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--full-client", str(count), str(spacing)] +
                            ([repr(first)] if first is not None else []),
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def full_client_clicks(client, timeout):
    """When a started full client's clicks were due and when handed over
    (two lists of clock times), once it ends."""
    out, err = client.communicate(timeout=timeout)
    if client.returncode != 0:
        raise SystemExit("FAIL: the full client ended with %d:\n%s" % (client.returncode, err))
    pairs = [[float(word) for word in line.split()] for line in out.splitlines() if line.strip()]
    return [due for due, _ in pairs], [handed for _, handed in pairs]


def full_clicks(env, count=20, spacing=0.4):
    """full_client's clicks, after one another's."""
    return full_client_clicks(start_full_client(env, count, spacing), count * spacing + 60)


def spread(values):
    values = sorted(values)
    if not values:
        return "none"
    median = values[len(values) // 2]
    return "median %.1f ms (%.1f to %.1f, %d)" % (median, values[0], values[-1], len(values))


def main():
    args = sys.argv[1:]
    if args[:1] == ["--full-client"]:
        return full_client(int(args[1]), float(args[2]), float(args[3]) if len(args) > 3 else None)
    out_json = None
    kind = "pulseaudio"
    beside = full = quiet = long_flight = together = False
    flags = ("--beside-pacat", "--beside-full", "--after-silence", "--ten-minutes", "--together")
    while args[:1] in (["--json"], ["--server"]) or args[:1] and args[0] in flags:
        if args[0] in flags:
            beside = beside or args[0] == "--beside-pacat"
            full = full or args[0] == "--beside-full"
            quiet = quiet or args[0] == "--after-silence"
            long_flight = long_flight or args[0] == "--ten-minutes"
            together = together or args[0] == "--together"
            args = args[1:]
            continue
        if args[0] == "--json":
            out_json = args[1]
        else:
            kind = args[1]
        args = args[2:]
    if args[:1] != ["--"] or len(args) < 2:
        raise SystemExit("usage: latency_live.py [--json FILE] [--server pulseaudio|pipewire] [--beside-pacat] "
                         "[--beside-full] [--after-silence] [--ten-minutes [--together]] -- COMMAND...")
    if together and not long_flight:
        raise SystemExit("--together plays beside the ten-minute flight only (--ten-minutes)")
    full = full or together
    command = args[1:] + (["quiet"] if quiet else ["long"] if long_flight else [])
    root = tempfile.mkdtemp(prefix="kosound-latency-")
    bank = os.path.join(root, "bank")
    write_bank(bank)
    server = (PipeWireServer if kind == "pipewire" else PulseServer)(root).start()
    capture = None
    try:
        env = dict(server.env)
        env["PULSE_SERVER"] = "unix:" + server.socket
        capture = Capture(server)
        time.sleep(float(os.environ.get("KOSOUND_LATENCY_SETTLE", "2.5")))
        stop = threading.Event()
        reported, corked = [], []
        watcher = threading.Thread(target=stream_latencies, args=(server, reported, stop, corked), daemon=True)
        watcher.start()
        host = subprocess.Popen(command, cwd=bank, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        lines, alongside = [], None
        for raw in host.stdout:
            arrived, line = time.clock_gettime(CLOCK), raw.decode(errors="replace").strip()
            lines.append((arrived, line))
            if together and alongside is None and line.startswith("click "):
                # The host clicks every 1.5 s from here, 400 in all: the
                # client's first click halfway between its third and fourth.
                alongside = start_full_client(env, 396, 1.5, arrived + 3.75)
        status = host.wait(timeout=900 if long_flight else 120)
        together_times = full_client_clicks(alongside, 60) if alongside else None
        time.sleep(0.5)
        # The desktop's own client, in the same run on the same server.
        pacat_times = (pacat_clicks(env, 400, 1.5) if long_flight else pacat_clicks(env)) if beside else []
        time.sleep(0.5)
        full_due, full_times = together_times or ((full_clicks(env, 400, 1.5) if long_flight else full_clicks(env))
                                                  if full else ([], []))
        time.sleep(0.5)
        stop.set()
        watcher.join(timeout=5)
    finally:
        if capture:
            capture.stop()
        server.close()
    output = "\n".join(line for _, line in lines)
    if status != 0 or not any(line == "flown" for _, line in lines):
        raise SystemExit("FAIL: the host did not fly (status %s):\n%s" % (status, output))

    # The host's clock is the capture's where they agree; otherwise the
    # moment each line arrived stands for it (a pipe adds microseconds).
    sync = [(t, float(line.split()[1])) for t, line in lines if line.startswith("sync ")]
    offset = sync[0][0] - sync[0][1] if sync else 0.0
    same_clock = abs(offset) < 0.05
    events = []
    for t, line in lines:
        words = line.split()
        if words and words[0] in ("click", "step"):
            when = float(words[1]) if same_clock else t
            events.append((words[0], when, float(words[2]) if words[0] == "step" else None))
    if not events:
        raise SystemExit("FAIL: the host made no timed call:\n" + output)

    left, whole = capture.timeline()

    def origin_at(when):
        return (capture.origin_near(when) or whole) if long_flight else whole

    index = lambda when: int(round((when - origin_at(when)) * RATE))  # noqa: E731
    clicks, steps, missing = [], [], []
    for kind, when, power in events:
        if kind == "click":
            found = first_sound_after(left, index(when) - RATE // 100)
            if found is None or found > index(when) + RATE // 2:
                missing.append("click at %.3f" % when)
            else:
                clicks.append((found / RATE + origin_at(when) - when) * 1000)
        else:
            found = pitch_change(left, index(when), 400.0 if power == 1.0 else 200.0)
            if found is None:
                missing.append("step to %.1f at %.3f" % (power, when))
            else:
                steps.append((found / RATE + origin_at(when) - when) * 1000)

    def beside_clicks(times, whose):
        found_ms = []
        for when in times:
            found = first_sound_after(left, index(when) - RATE // 100)
            if found is None or found > index(when) + RATE // 2:
                missing.append("%s click at %.3f" % (whose, when))
            else:
                found_ms.append((found / RATE + origin_at(when) - when) * 1000)
        return found_ms

    pacat = beside_clicks(pacat_times, "pacat's")
    filled = beside_clicks(full_times, "the full client's")
    filled_due = beside_clicks(full_due, "the full client's due")

    print("clock       %s" % ("the host's own (it agrees within %.1f ms)" % (abs(offset) * 1000) if same_clock
                                else "when each line arrived (the host's clock is %.3f s off)" % offset))
    print("click       SetOneTime to its first sample at the sink%s: %s"
          % (" (each after 3 s of silence)" if quiet else "", spread(clicks)))
    if quiet:
        print("corked      the server saw the stream corked %d times in its reports" % len(corked))
    print("power step  KeepPlaying to the new pitch at the sink: %s" % spread(steps))
    if beside:
        print("beside it   pacat --latency-msec=10, a click handed over to its first sample at the sink: %s"
              % spread(pacat))
    if full:
        print("%s a player fed from a file (libpulse's simple API, 10 ms asked, its grant kept full): %s"
              % ("at once     its clicks between the module's, from" if together else "beside it  ", spread(filled)))
        print("            the same from when each click was due (as a game's event on that stream): %s"
              % spread(filled_due))
    if long_flight:
        # Each 20 s of the ten minutes: the median of its clicks.
        def by_twenty(values, times):
            slots = {}
            for v, t in zip(values, times):
                slots.setdefault(int((t - times[0]) // 20), []).append(v)
            return " ".join("%.1f" % sorted(v)[len(v) // 2] for _, v in sorted(slots.items()))
        click_times = [when for kind, when, _ in events if kind == "click"]
        if len(clicks) == len(click_times):
            print("each 20 s   the module: %s ms" % by_twenty(clicks, click_times))
        if beside and len(pacat) == len(pacat_times):
            print("each 20 s   pacat: %s ms" % by_twenty(pacat, pacat_times))
        if full and len(filled) == len(full_times) and len(filled_due) == len(full_due):
            print("each 20 s   the full client: %s ms" % by_twenty(filled, full_times))
            print("each 20 s   the full client, from when each was due: %s ms" % by_twenty(filled_due, full_due))
    if reported:
        print("server says stream buffer %s, sink %s" % (spread([b for b, _ in reported]),
                                                         spread([s for _, s in reported])))
    if out_json:
        with open(out_json, "w") as f:
            json.dump({"clicks_ms": clicks, "steps_ms": steps, "reported_ms": reported, "pacat_ms": pacat,
                       "full_ms": filled, "full_due_ms": filled_due}, f)
    if missing:
        raise SystemExit("FAIL: never reached the sink: " + ", ".join(missing))
    if quiet and not corked:
        raise SystemExit("FAIL: the stream was never corked in the silences")
    print("each click  " + " ".join("%.1f" % c for c in clicks) + " ms")
    print("each step   " + " ".join("%.1f" % c for c in steps) + " ms")
    print("PASS")


if __name__ == "__main__":
    main()
