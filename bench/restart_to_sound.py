#!/usr/bin/env python3
"""How soon the sound is back after the audio server restarts, beside a
desktop's ordinary client: a measurement, not a test.

  restart_to_sound.py [--server pulseaudio|pipewire] [--restarts N] -- REPLAY

Starts a server of its own (tests/e2e/device_loss_live's: a null sink
"out"). A live player (REPLAY, kosound-replay, with the module it plays
through) flies a steady engine tone while the server is stopped and started
again N times (5 by default), a second apart; then, with no player, the same
restarts with a fresh pacat (--latency-msec=10, a tone from a file) started
the moment the server is back. Each time a recorder (parec) is opened on
the sink's monitor the moment the server's start returns (its socket
stands); the figure is the time from the recorder's first frame to the
first sound in it (0: the sound was there from the first frame), printed
with how long the recorder itself took to hear its first frame. Prints
each figure and the medians of both.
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
from latency_live import CLOCK, RATE, Capture  # noqa: E402
from stream_dropouts import first_sound, write_bank  # noqa: E402


def back_after(server, start_client=None):
    """Restarts the server; seconds from the first frame of a recorder opened
    at its return to the first sound at the sink (0: there from the first
    frame), and seconds from the return to that first frame."""
    server.stop()
    time.sleep(1.0)
    server.start()
    returned = time.clock_gettime(CLOCK)
    client = start_client() if start_client else None
    capture = Capture(server)
    time.sleep(3.0)
    capture.stop()
    if client is not None:
        client.terminate()
        client.wait()
    left, origin = capture.timeline()
    found = first_sound(left)
    heard = origin - returned if capture.reads else None
    if found is None:
        return None, heard
    return found / RATE, heard


def spread(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return "none"
    return "median %.2f s (%.2f to %.2f, %d)" % (values[len(values) // 2], values[0], values[-1], len(values))


def main():
    args = sys.argv[1:]
    kind, restarts = "pulseaudio", 5
    while args[:1] and args[0] != "--":
        if args[0] not in ("--server", "--restarts") or len(args) < 2:
            raise SystemExit(__doc__)
        if args[0] == "--server":
            kind = args[1]
        else:
            restarts = int(args[1])
        args = args[2:]
    if args[:1] != ["--"] or len(args) != 2:
        raise SystemExit(__doc__)
    replay = args[1]
    root = tempfile.mkdtemp(prefix="kosound-restarts-")
    bank = os.path.join(root, "bank")
    write_bank(bank)
    flight = os.path.join(bank, "long.scenario")
    with open(flight, "w") as f:
        f.write("fps 60\nend %d\n0 SetEngine 3 0 0.5\n" % (restarts * 7 + 10))
    tone = os.path.join(root, "tone.raw")
    with open(tone, "wb") as f:
        f.write(b"".join(struct.pack("<hh", v, v) for v in
                         (int(16000 * math.sin(2 * math.pi * 300 * i / RATE)) for i in range(RATE * 4))))
    server = (PipeWireServer if kind == "pipewire" else PulseServer)(root).start()
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    ours, theirs = [], []
    try:
        player = subprocess.Popen([replay, flight, "--bank", bank, "--live", "--quiet"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3.0)
        for _ in range(restarts):
            ours.append(back_after(server))
        player.kill()
        player.wait()

        def pacat():
            return subprocess.Popen(["pacat", "--playback", "--latency-msec=10", "--format=s16le",
                                     "--rate=%d" % RATE, "--channels=2", tone], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(restarts):
            theirs.append(back_after(server, pacat))
    finally:
        server.close()

    def each(figures):
        return " ".join("%.3f" % s if s is not None else "none" for s, _ in figures)
    print("server     %s, %d restarts each" % (kind, restarts))
    print("recorder   its first frame after the server's return: %s" % spread(h for _, h in ours + theirs))
    print("module     the sound after the recorder's first frame: %s (each: %s s)" % (spread(s for s, _ in ours),
                                                                                     each(ours)))
    print("pacat      a fresh one started at the server's return, the same: %s (each: %s s)"
          % (spread(s for s, _ in theirs), each(theirs)))


if __name__ == "__main__":
    main()
