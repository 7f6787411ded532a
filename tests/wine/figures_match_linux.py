#!/usr/bin/env python3
"""The Windows kosound-check (under Wine) and the Linux one say the same of
a bank: on the demo bank and on a bank of real recordings (Debian's games'
sounds in its slots), every line of the bank and the configuration alike,
every sound measured and found alike (the same files, slots, kinds and
counts; loudness and levels within 0.1 dB; the texts alike but for their
last digit), and the same loudness meter named; the demo flight's headroom
through each bank alike (both render on OpenAL Soft 1.19.1: the system's on
Linux, OpenAL32.dll beside the Windows tools); and kosound-replay's render of
the flight the same file on both, within a step of its 16-bit samples, the
samples apart counted.

usage: figures_match_linux.py LINUX_CHECK WINDOWS_CHECK WINE_RUN DEMO_BANK_TOOL GAMES_DIR
                              LINUX_REPLAY WINDOWS_REPLAY SCENARIO
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

# A bank of real recordings: (under the games' folder, the bank's file it
# stands in for).
RECORDINGS = [
    ("alienblaster/sound/alarm.wav", "sound/warning.wav"),
    ("chromium-bsu/wav/power.wav", "sound/stallhorn.wav"),
    ("chromium-bsu/wav/exploStd.wav", "sound/hit.wav"),
    ("chromium-bsu/wav/boom.wav", "sound/bang.wav"),
    ("alienblaster/sound/explosionBoss.wav", "sound/blast2.wav"),
    ("alienblaster/sound/explosion.wav", "sound/blast.wav"),
    ("alienblaster/sound/shotPrimary.wav", "sound/gun.wav"),
]
# Measures that are levels in dB: equal within this much.
DB_TOLERANCE = 0.1
DB_KEYS = {"peakDbfs", "rmsDbfs", "loudness", "turnDbfs", "quietDbfs", "level", "median", "gainDb", "toMedianDb",
           "dipDb", "lowerByDb"}


def run(argv, cwd):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300, cwd=cwd)
    if done.returncode not in (0, 1):
        sys.exit("%s: exit %d\n%s" % (argv, done.returncode, done.stderr[-2000:]))
    return json.loads(done.stdout)


def masked(text):
    """A text with its figures' last digits left out: 1.23 and 1.24 read alike."""
    return re.sub(r"\d+(\.\d+)?", "#", text)


def close(path, a, b, failures):
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            failures.append("%s: keys %s against %s" % (path, sorted(a), sorted(b)))
            return
        for k in a:
            close(path + "." + k, a[k], b[k], failures)
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            failures.append("%s: %d items against %d" % (path, len(a), len(b)))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            close("%s[%d]" % (path, i), x, y, failures)
    elif isinstance(a, bool) or isinstance(b, bool) or isinstance(a, str) or a is None or b is None:
        if isinstance(a, str) and isinstance(b, str) and path.endswith(".where"):
            # A path in the platform's own separators.
            if a != b.replace("\\", "/"):
                failures.append("%s: %r against %r" % (path, a, b))
        elif isinstance(a, str) and isinstance(b, str) and (path.endswith(".text") or path.endswith(".line")):
            if masked(a) != masked(b):
                failures.append("%s:\n  linux   %s\n  windows %s" % (path, a, b))
        elif a != b:
            failures.append("%s: %r against %r" % (path, a, b))
    elif isinstance(a, int) and isinstance(b, int) and path.endswith(".limiter.frames"):
        # Frames the limiter lowered by 0.1 dB or more: its gain comes of the
        # platform's exp and log, a frame at the line may fall either side.
        if abs(a - b) > max(1, a // 10000):
            failures.append("%s: %d against %d" % (path, a, b))
    elif isinstance(a, int) and isinstance(b, int):
        if a != b:
            failures.append("%s: %d against %d" % (path, a, b))
    else:
        key = path.rsplit(".", 1)[-1]
        tolerance = DB_TOLERANCE if key in DB_KEYS else 1e-3 + 1e-3 * abs(float(a))
        if not math.isclose(float(a), float(b), rel_tol=0, abs_tol=tolerance):
            failures.append("%s: %r against %r" % (path, a, b))


def compare(name, bank, linux_check, windows_check, wine_run):
    # Each from inside the bank, which both name alike: ".".
    linux = run([linux_check, "--bank", ".", "--json"], bank)
    windows = run([wine_run, windows_check, "--bank", ".", "--json"], bank)
    failures = []
    for part in ("bank", "config", "vehicle", "sounds"):
        close(part, linux[part], windows[part], failures)
    for key in ("loudness", "medianLevel", "problems", "warnings", "headroom"):
        close(key, linux[key], windows[key], failures)
    if not linux["headroom"].get("rendered"):
        failures.append("the Linux check rendered no flight: %s" % linux["headroom"].get("why"))
    if not linux["loudness"].startswith("EBU R128"):
        failures.append("the Linux check measures no loudness by EBU R128: %s" % linux["loudness"])
    if failures:
        print("%s: %d differences:\n%s" % (name, len(failures), "\n".join(failures[:40])))
        return False
    measured = sum(1 for s in linux["sounds"] if not s["warning"])
    found = sum(1 for s in linux["sounds"] if s["warning"])
    print("%s: %d sounds measured and %d findings alike, median %.2f (%s); %s" %
          (name, measured, found, linux["medianLevel"], linux["loudness"], linux["headroom"]["line"]))
    return True


def samples(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(frames) // 2), frames)


def compare_renders(name, bank, linux_replay, windows_replay, wine_run, scenario):
    """The flight rendered by both: the same samples, within one step."""
    linux_wav = bank + ".linux.wav"
    windows_wav = bank + ".windows.wav"
    for argv in ([linux_replay, scenario, "--bank", ".", "--render", linux_wav, "--quiet"],
                 [wine_run, windows_replay, scenario, "--bank", ".", "--render", windows_wav, "--quiet"]):
        done = subprocess.run(argv, capture_output=True, text=True, timeout=300, cwd=bank)
        if done.returncode != 0:
            print("%s: %s exit %d\n%s" % (name, argv, done.returncode, done.stderr[-2000:]))
            return False
    a, b = samples(linux_wav), samples(windows_wav)
    if len(a) != len(b):
        print("%s: the renders hold %d and %d samples" % (name, len(a), len(b)))
        return False
    steps = [abs(x - y) for x, y in zip(a, b)]
    most = max(steps)
    apart = sum(1 for d in steps if d)
    if most > 1:
        at = steps.index(most)
        print("%s: the renders differ by %d steps at frame %d" % (name, most, at // 2))
        return False
    print("%s: the renders alike, %d of %d samples a step apart" % (name, apart, len(a)))
    return True


def main():
    linux_check, windows_check, wine_run, demo_bank_tool, games, linux_replay, windows_replay = sys.argv[1:8]
    scenario = os.path.abspath(sys.argv[8])
    work = tempfile.mkdtemp(prefix="kosound-parity-")
    try:
        demo = os.path.join(work, "demo")
        subprocess.run([demo_bank_tool, demo], check=True, capture_output=True)
        ok = compare("the demo bank", demo, linux_check, windows_check, wine_run)
        ok = compare_renders("the demo bank", demo, linux_replay, windows_replay, wine_run, scenario) and ok
        missing = [s for s, _ in RECORDINGS if not os.path.exists(os.path.join(games, s))]
        if missing:
            print("the bank of real recordings: %s missing (scripts/install-deps recordings)" % missing[0])
            sys.exit(1)
        real = os.path.join(work, "real")
        shutil.copytree(demo, real)
        for source, slot in RECORDINGS:
            shutil.copyfile(os.path.join(games, source), os.path.join(real, slot))
        ok = compare("the bank of real recordings", real, linux_check, windows_check, wine_run) and ok
        ok = compare_renders("the bank of real recordings", real, linux_replay, windows_replay, wine_run,
                             scenario) and ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS" if ok else "FAIL")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
