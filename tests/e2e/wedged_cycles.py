#!/usr/bin/env python3
"""Sessions one after another against a wedged sound server: PULSE_SERVER a
socket that takes every connection and never answers, and a host
(tests/e2e/cycles_host.c) that initializes the module, runs a moment of
frames and terminates it, again and again. Each opening then waits half a
minute inside the back end; the openings a session left must hold off the
next sessions' rather than pile up beside them. Passes when every
Initialize returns within a second, the host's threads never grow past a
few, and its memory stays within a few of OpenAL Soft's devices (not
bounded with --sanitized: an ASan or TSan build's shadow and quarantine are
most of it).

  wedged_cycles.py HOST MODULE [--sanitized]
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_live import write_bank  # noqa: E402

CYCLES = 30
MOST_THREADS = 8      # the host's own, the module's few (a sanitizer's one): not one a cycle
MOST_GROWTH_KB = 80 * 1024


def main():
    host, module = (os.path.abspath(p) for p in sys.argv[1:3])
    sanitized = "--sanitized" in sys.argv[3:]
    root = tempfile.mkdtemp(prefix="kosound-wedged-")
    bank = os.path.join(root, "bank")
    write_bank(bank)
    path = os.path.join(root, "native")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(1024)
    held = []

    def accept():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            held.append(connection)  # and never a word

    threading.Thread(target=accept, daemon=True).start()
    env = dict(os.environ, PULSE_SERVER="unix:" + path, HOME=root, XDG_RUNTIME_DIR=root)
    out = subprocess.run([host, module, str(CYCLES), "1"], cwd=bank, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=300).stdout.decode()
    cycles = [tuple(map(int, m)) for m in re.findall(r"cycle \d+ initialize (\d+) threads (\d+) rss (\d+)", out)]
    if len(cycles) != CYCLES:
        print(out)
        print("FAIL: %d of %d cycles" % (len(cycles), CYCLES))
        return 1
    slowest = max(c[0] for c in cycles)
    most = max(c[1] for c in cycles)
    growth = max(c[2] for c in cycles) - cycles[0][2]
    print("%d cycles: Initialize at most %d ms, at most %d threads, memory grown %d kB, %d connections held"
          % (CYCLES, slowest, most, growth, len(held)))
    failed = []
    if slowest > 1000:
        failed.append("an Initialize took %d ms" % slowest)
    if most > MOST_THREADS:
        failed.append("%d threads: openings piled up" % most)
    if growth > MOST_GROWTH_KB and not sanitized:
        failed.append("memory grew by %d kB" % growth)
    for f in failed:
        print("FAIL: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
