#!/usr/bin/env python3
"""How often a live player's sound drops out on a real audio server, with
the machine busy: a measurement, not a test.

  stream_dropouts.py [--server pulseaudio|pipewire] [--seconds S] [--busy N]
                     [--module PATH]... [--beside-full] [--beside-native]
                     [--ordinary] -- REPLAY

Starts a server of its own (tests/e2e/device_loss_live's: a null sink "out"),
captures the sink's monitor, starts N busy loops (one per core by default,
at ordinary priority) and plays, through REPLAY (kosound-replay) with each
module in turn (--module, several for a comparison in one run), a flight of
S seconds (30 by default) holding a steady 300 Hz engine tone. From its first
second to a second before its end it counts the 10-ms windows of the sound at
least 6 dB under its median level, and, sample by sample, every gap of 1 ms
or more (the tone under a tenth of its level for that long, which a 300 Hz
tone never is: a server that ran dry plays silence) and every place where
the tone does not go on as a sine goes (a sample off the one its two before
foretell by a twentieth of its level or more: a gap's edges, a skip or a
repeat), counted once within a millisecond. It prints them with what the
module said of its device (the stream's target, each time it changed). A gap
of one PipeWire quantum (5 ms) leaves no 10-ms window 6 dB down: the windows
alone cannot see it.

--beside-full: then, in the same run under the same load, the same tone
from a player fed from a file (libpulse's simple API, 10 ms asked, its
whole grant kept filled, as pacat playing a file keeps it), in the order
given among the modules.

--beside-native: the same, from PipeWire's own player (pw-play, 10 ms
asked) on PipeWire's native protocol: its data is taken in the graph's
real-time thread, not through pipewire-pulse's. A gap both players share
is the server's; one only the pulse clients have is pipewire-pulse's.

--ordinary plays without the right to real-time scheduling (as a player
whose system grants none: root's CAP_SYS_NICE dropped, RLIMIT_RTPRIO 0).
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from device_loss_live import PipeWireServer, PulseServer  # noqa: E402
from latency_live import RATE, Capture, simple_stream, wav  # noqa: E402

WINDOW = RATE // 100  # 10 ms
FULL_CLIENT = "the full client"  # tone_client, in the place of a module
NATIVE_CLIENT = "the native client"  # pw-play, in the place of a module


def write_bank(root):
    os.makedirs(os.path.join(root, "sound"))
    # A 400 Hz tone at 22050 Hz: power 0.5 plays it at 300 Hz.
    wav(os.path.join(root, "sound", "prop9.wav"), 22050,
        [0.5 * math.sin(2 * math.pi * 400 * i / 22050) for i in range(22050)])


def windows_down(left, start, end):
    """The 10-ms windows between start and end (frames) at least 6 dB under
    the median window, and how many windows there were."""
    levels = []
    for at in range(start, end - WINDOW, WINDOW):
        piece = left[at:at + WINDOW]
        levels.append(math.sqrt(sum(x * x for x in piece) / WINDOW))
    if not levels:
        return 0, 0
    median = sorted(levels)[len(levels) // 2]
    return sum(1 for v in levels if v < median * 0.5), len(levels)


def gaps_and_jumps(left, start, end):
    """Runs of 1 ms or more under a tenth of the tone's level (count, the
    longest in ms), and the places where the tone does not go on as a sine,
    between start and end (frames)."""
    piece = left[start:end]
    if len(piece) < 3:
        return 0, 0.0, 0
    level = sorted(abs(x) for x in piece)[int(0.99 * len(piece))]
    quiet, run, gaps, longest = 0.1 * level, 0, 0, 0
    for x in piece:
        run = run + 1 if abs(x) < quiet else 0
        if run == RATE // 1000:
            gaps += 1
        longest = max(longest, run)
    # The tone's own step, from its zero crossings: a sine's next sample is
    # 2 cos(w) times the last, less the one before.
    crossings = sum(1 for a, b in zip(piece, piece[1:]) if (a < 0) != (b < 0))
    w = math.pi * crossings / len(piece)
    k = 2 * math.cos(w)
    jumps, last = 0, -RATE
    for n in range(2, len(piece)):
        if abs(piece[n] - (k * piece[n - 1] - piece[n - 2])) > 0.05 * level:
            if n - last > RATE // 1000:
                jumps += 1
            last = n
    return gaps, 1000.0 * (longest if longest >= RATE // 1000 else 0) / RATE, jumps


def first_sound(left, threshold=0.05):
    for i, x in enumerate(left):
        if abs(x) > threshold:
            return i
    return None


def tone_client(seconds):
    """A player fed from a file (latency_live's simple_stream: its grant kept
    full) playing the same 300 Hz tone."""
    write, close = simple_stream("tone-beside")
    period = RATE // 300 * 4  # whole periods of the tone, 4 at a time (13.3 ms)
    tone = b"".join(struct.pack("<hh", v, v) for v in
                    (int(0.4 * 32767 * math.sin(2 * math.pi * 300 * i / RATE)) for i in range(period)))
    for _ in range(int(seconds * RATE / period)):
        write(tone)
    close()


def measure(server, replay, module, bank, seconds, busy, ordinary):
    flight = os.path.join(bank, "steady.scenario")
    with open(flight, "w") as f:
        f.write("fps 60\nend %d\n0 SetEngine 3 0 0.5\n" % seconds)
    record = os.path.join(bank, "steady.rec")
    if module in (FULL_CLIENT, NATIVE_CLIENT):
        open(record, "w").close()
    if module == FULL_CLIENT:
        player = [sys.executable, os.path.abspath(__file__), "--tone-client", str(seconds)]
    elif module == NATIVE_CLIENT:
        tone = os.path.join(bank, "tone.wav")
        wav(tone, 48000, [0.4 * math.sin(2 * math.pi * 300 * i / 48000) for i in range(48000 * seconds)])
        player = ["pw-play", "--latency=10ms", tone]
    else:
        player = [replay, flight, "--bank", bank, "--live", "--quiet", "--record", record,
                  *(["--module", module] if module else [])]
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    capture = Capture(server)
    time.sleep(1.0)
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(busy)]
    try:
        denied = ["setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", "--"] if ordinary else []
        run = subprocess.run(denied + player, env=env, capture_output=True, text=True, timeout=seconds + 60)
    finally:
        for p in loops:
            p.kill()
            p.wait()
        time.sleep(0.5)
        capture.stop()
    if run.returncode != 0:
        raise SystemExit("FAIL: %s ended with %d:\n%s%s" % (replay, run.returncode, run.stdout, run.stderr))
    left, _ = capture.timeline()
    start = first_sound(left)
    if start is None:
        raise SystemExit("FAIL: no sound reached the sink")
    end = min(len(left), start + (seconds - 1) * RATE)
    down, total = windows_down(left, start + RATE, end)
    gaps, longest, jumps = gaps_and_jumps(left, start + RATE, end)
    notes = [line.split(" ", 2)[2].strip() for line in open(record) if line.startswith("# @")]
    return down, total, gaps, longest, jumps, notes


def main():
    args = sys.argv[1:]
    if args[:1] == ["--tone-client"]:
        return tone_client(int(args[1]))
    kind, seconds, busy, modules, ordinary = "pulseaudio", 30, os.cpu_count() or 2, [], False
    while args[:1] and args[0] != "--":
        option = args[0]
        if option == "--ordinary":
            ordinary, args = True, args[1:]
            continue
        if option in ("--beside-full", "--beside-native"):
            modules.append(FULL_CLIENT if option == "--beside-full" else NATIVE_CLIENT)
            args = args[1:]
            continue
        if option not in ("--server", "--seconds", "--busy", "--module") or len(args) < 2:
            raise SystemExit(__doc__)
        value, args = args[1], args[2:]
        if option == "--server":
            kind = value
        elif option == "--seconds":
            seconds = int(value)
        elif option == "--busy":
            busy = int(value)
        else:
            modules.append(value)
    if args[:1] != ["--"] or len(args) != 2:
        raise SystemExit(__doc__)
    replay = args[1]
    if NATIVE_CLIENT in modules and kind != "pipewire":
        raise SystemExit("--beside-native plays on PipeWire only (--server pipewire)")
    root = tempfile.mkdtemp(prefix="kosound-dropouts-")
    bank = os.path.join(root, "bank")
    write_bank(bank)
    server = (PipeWireServer if kind == "pipewire" else PulseServer)(root).start()
    try:
        print("server     %s, %d busy loops, %d s of a steady tone%s" % (kind, busy, seconds,
                                                                         ", no real-time scheduling" if ordinary else ""))
        for module in modules or [None]:
            down, total, gaps, longest, jumps, notes = measure(server, replay, module, bank, seconds, busy, ordinary)
            if module == FULL_CLIENT:
                print("beside it  a player fed from a file (libpulse's simple API, 10 ms asked, its grant kept full)")
            elif module == NATIVE_CLIENT:
                print("beside it  PipeWire's own player fed from a file (pw-play, 10 ms asked, native protocol)")
            else:
                print("module     %s" % (module or "kosound-replay's own"))
            print("dropouts   %d of %d 10-ms windows 6 dB down (%.2f %%)" % (down, total, 100.0 * down / max(total, 1)))
            print("gaps       %d of 1 ms or more%s; the tone broken %d times" %
                  (gaps, " (the longest %.1f ms)" % longest if gaps else "", jumps))
            for note in notes:
                print("device     " + note)
    finally:
        server.close()


if __name__ == "__main__":
    main()
