#!/usr/bin/env python3
"""The headroom of a flight on both players: libkosound.so's render
(kosound-replay --render: the mix before the output stage, and what OpenAL
Soft's limiter did) against KoSound.dll on Wine's DirectSound, played live by
the Windows replay tool and captured as Wine's float output before any
conversion (scripts/wine-run --capture), where every sample past full scale
is one a real output clips.

usage: bench/headroom.py FLIGHT BANK   (from the source tree, after scripts/test)
"""
import array
import math
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def module_figures(flight, bank, out):
    r = subprocess.run([os.path.join(ROOT, "build/tools/kosound-replay"), flight, "--bank", bank, "--render", out,
                        "--quiet"], capture_output=True, text=True, check=True)
    return r.stderr


def dll_figures(flight, bank, work):
    capture = os.path.join(work, "capture.raw")
    module = os.path.join(work, "KoSound.dll")
    subprocess.run(["cp", os.path.join(ROOT, "build-win64/KoSound.dll"), module], check=True)
    subprocess.run([os.path.join(ROOT, "scripts/wine-run"), "--capture", capture,
                    os.path.join(ROOT, "build-win64/tools/kosound-replay.exe"), flight, "--bank", bank, "--live",
                    "--module", module, "--quiet"], check=True, capture_output=True)
    samples = array.array("f")
    with open(capture, "rb") as f:
        samples.frombytes(f.read())
    over = sum(1 for s in samples if abs(s) > 1.0)
    peak = max((abs(s) for s in samples), default=0.0)
    return len(samples), over, peak


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    flight, bank = (os.path.abspath(a) for a in sys.argv[1:])
    with tempfile.TemporaryDirectory() as work:
        summary = module_figures(flight, bank, os.path.join(work, "module.wav"))
        print("libkosound.so, rendered:")
        for line in summary.splitlines():
            if re.match(r"(level|clipping|limiter|output) ", line):
                print("  " + line)
        total, over, peak = dll_figures(flight, bank, work)
        print("KoSound.dll x64 under Wine, captured as float: peak %.2f (%+.1f dBFS), %d samples over full scale "
              "in %d (%.2f %%)" % (peak, 20 * math.log10(peak) if peak > 0 else -200, over, total,
                                   100.0 * over / total if total else 0.0))


if __name__ == "__main__":
    main()
