#!/usr/bin/env python3
"""The desktop's default output changed under a live flight, on a real audio
server (device_loss_live.py's servers: PulseAudio, or PipeWire with
wireplumber and pipewire-pulse), as when a player plugs in headphones or
picks a USB headset as the output.

  default_output_live.py CASE [--server pulseaudio|pipewire] [--alsoft-moves] -- COMMAND...

Sinks a, b and c, each with a description of its own, a the default; a
propeller flight plays live through COMMAND; every sink's monitor is
captured throughout. 3 s into the sound:

CASE: once     the default becomes b
      twice    b, then 4 s later c
      back     b, then 4 s later a again
      removed  b, then 4 s later b is removed (the server's default falls
               back to a)

Passes when, after each change, the sound is on the new default within
2 s (about a second is usual) at its level before the change (within 3 dB) and gone from every
other sink, and the command exits 0 within 3 s of the flight's length. It
prints the gap each move leaves: the time from the last sound on the old
sink to the first on the new (negative: both played a moment).
--alsoft-moves gives the player an OpenAL Soft configuration that lets its
streams move ([pulse] allow-moves = true), as a player may have one.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_loss_live import PipeWireServer, PulseServer, windows, wait_for_sound  # noqa: E402

SOUND = -50.0  # dB: a window above it holds sound


def first_sound(levels, after):
    for i in range(int(after * 10), len(levels)):
        if levels[i] > SOUND:
            return i / 10
    return None


def last_sound(levels, before):
    for i in range(min(len(levels), int(before * 10)) - 1, -1, -1):
        if levels[i] > SOUND:
            return (i + 1) / 10
    return None


def main():
    args = sys.argv[1:]
    if "--" not in args:
        raise SystemExit(__doc__)
    command = args[args.index("--") + 1:]
    options = args[:args.index("--")]
    if not options or not command or options[0] not in ("once", "twice", "back", "removed"):
        raise SystemExit(__doc__)
    case = options[0]
    kind = options[options.index("--server") + 1] if "--server" in options else "pulseaudio"
    root = tempfile.mkdtemp(prefix="kosound-default-")
    flight = os.path.join(root, "flight.scenario")
    length = 16
    with open(flight, "w") as f:
        f.write("fps 60\nend %d\n0 SetEngine 3 0 0.6\n" % length)
    server = (PipeWireServer if kind == "pipewire" else PulseServer)(root)
    sinks = ("a", "b", "c")
    server.start(sinks, described=True)
    env = dict(server.env)
    env["PULSE_SERVER"] = "unix:" + server.socket
    env["KOSOUND_FLIGHT"] = flight
    if "--alsoft-moves" in options:
        conf = os.path.join(root, "alsoft.conf")
        with open(conf, "w") as f:
            f.write("[pulse]\nallow-moves = true\n")
        env["ALSOFT_CONF"] = conf
    command = [flight if word == "@FLIGHT" else word for word in command]
    player = None
    try:
        captures = {}
        for sink in sinks:
            captures[sink] = (os.path.join(root, sink + ".raw"), server.capture(sink, os.path.join(root, sink + ".raw")))
        player = subprocess.Popen(command, env=env)
        onset = wait_for_sound(captures["a"][0], captures["a"][1], 240)  # a new Wine prefix takes a while
        time.sleep(3)
        steady = [d for d in windows(captures["a"][0])[int(onset * 10) + 5:] if d > -math.inf]
        reference = sorted(steady)[len(steady) // 2]
        print("before the change: %.1f dB on a" % reference)
        steps = {"once": [("b", None)], "twice": [("b", None), ("c", None)], "back": [("b", None), ("a", None)],
                 "removed": [("b", None), ("a", "b")]}[case]
        # Each capture's data starts a little after its recorder: its time
        # is laid against the clock by its length now, before any sink goes.
        now = time.monotonic()
        for s in sinks:
            captures[s] = (captures[s][0], now - len(windows(captures[s][0])) / 10)
        playing = captures["a"][1] + onset
        current = "a"
        changes = []
        for target, remove in steps:
            changed = time.monotonic()
            if remove:
                server.unload_sink(remove)
            else:
                server.pactl("set-default-sink", target)
            changes.append((changed, current, target, remove))
            current = target
            time.sleep(4)
        status = player.wait(timeout=120)
        ended = time.monotonic()
        failures = []
        levels = {s: windows(captures[s][0]) for s in sinks}
        for n, (changed, old, new, removed) in enumerate(changes):
            upto = changes[n + 1][0] if n + 1 < len(changes) else ended
            at = {s: changed - captures[s][1] for s in sinks}  # the change, in each capture's time
            arrived = first_sound(levels[new], at[new])
            if arrived is None:
                failures.append("change %d: no sound on %s after the default became it" % (n + 1, new))
                continue
            after = arrived - at[new]
            window = levels[new][int((arrived + 0.5) * 10):int((upto - captures[new][1]) * 10) - 3]
            heard = [d for d in window if d > -math.inf]
            level = sorted(heard)[len(heard) // 2] if heard else -math.inf
            if removed:
                print("change %d (%s removed): on %s %.2f s after, at %.1f dB" % (n + 1, old, new, after, level))
            else:
                gone = last_sound(levels[old], upto - captures[old][1])
                gone = at[old] if gone is None else gone
                gap = (arrived + captures[new][1]) - (gone + captures[old][1])
                print("change %d (%s to %s): on %s %.2f s after the change, at %.1f dB; last on %s %.2f s after it; "
                      "gap %+.2f s" % (n + 1, old, new, new, after, level, old, gone - at[old], gap))
            # A move is followed within about a second (the watch's interval,
            # the recovering device's check, an opening); 2 s on a loaded machine.
            if after > 2.0:
                failures.append("change %d: the sound took %.2f s to reach %s" % (n + 1, after, new))
            if abs(level - reference) > 3:
                failures.append("change %d: %.1f dB on %s, %.1f dB before" % (n + 1, level, new, reference))
            # Gone from every other sink, 2 s after the change until the next.
            for s in sinks:
                if s == new or s == removed:
                    continue
                lo, hi = int((at[s] + 2.0) * 10), int((upto - captures[s][1]) * 10) - 3
                loud = [d for d in levels[s][lo:hi] if d > SOUND]
                if loud:
                    failures.append("change %d: sound still on %s (%d windows, up to %.1f dB)"
                                    % (n + 1, s, len(loud), max(loud)))
        if status != 0:
            failures.append("the flight exited with %d" % status)
        late = ended - playing - length
        print("the flight ended %.1f s after its length" % late)
        if late > 3.0:
            failures.append("the flight of %d s took %.1f s more: a call was held up" % (length, late))
        if failures:
            raise SystemExit("FAIL: " + "; ".join(failures))
        print("PASS: %s on %s%s" % (case, kind, " (allow-moves)" if "--alsoft-moves" in options else ""))
    finally:
        if player is not None and player.poll() is None:
            player.kill()
        server.close()
    shutil.rmtree(root, ignore_errors=True)  # kept when it fails, for a look at the captures


if __name__ == "__main__":
    main()
