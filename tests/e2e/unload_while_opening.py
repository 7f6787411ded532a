#!/usr/bin/env python3
"""Quitting while the module reopens a lost device: unloading without
Terminate, or Terminate and then unloading.

Starts a PulseAudio server of its own (device_loss_live.Server), runs a host
(tests/e2e/unload_host.c) that plays a propeller through the module, stops
the server and puts in its place a socket that accepts and never answers (a
wedged server): the module's opening thread hangs in the server library's
connect. Then the host unloads the module (dlclose, no Terminate; with
--terminate first, KoSoundDllTerminate then dlclose). Passes when they
return within a second, the wedged socket was still held by the
opening when it did, and the host lives on, while the wedged server then
gives up on the opening, and exits 0 (the module's code stays mapped under
the thread until it has ended).

  unload_while_opening.py HOST MODULE [--terminate-first]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_loss_live import PulseServer as Server  # noqa: E402
from latency_live import write_bank  # noqa: E402


def main():
    host_path, module = (os.path.abspath(p) for p in sys.argv[1:3])
    terminate_first = "--terminate-first" in sys.argv[3:]
    root = tempfile.mkdtemp(prefix="kosound-unload-")
    bank = os.path.join(root, "bank")
    write_bank(bank)  # the device is watched through the calls on its sounds
    server = Server(root).start()
    env = dict(server.env)
    env["PULSE_SERVER"] = "unix:" + server.socket
    host = subprocess.Popen([host_path, module], cwd=bank, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(l.decode(errors="replace").strip() for l in host.stdout),
                              daemon=True)
    reader.start()
    wedged = None
    accepted = []
    try:
        time.sleep(1.0)
        server.stop()
        # The wedged server: the same socket path, accepting, never answering.
        if os.path.exists(server.socket):
            os.unlink(server.socket)
        wedged = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        wedged.bind(server.socket)
        wedged.listen(16)
        wedged.settimeout(0.1)
        deadline = time.monotonic() + 10
        while not accepted and time.monotonic() < deadline:
            try:
                accepted.append(wedged.accept()[0])
            except socket.timeout:
                pass
        if not accepted:
            raise SystemExit("FAIL: the module never tried to reopen the device:\n" + "\n".join(lines))
        time.sleep(0.5)  # the opening waits in connect for an answer that never comes
        for c in accepted:
            c.setblocking(False)
            try:
                if c.recv(4096) == b"":
                    raise SystemExit("FAIL: the opening gave up before the unload: the test proves nothing")
            except BlockingIOError:
                pass  # connected, sent its request, waiting for the answer
        host.stdin.write(b"terminate\n" if terminate_first else b"unload\n")
        host.stdin.flush()
        deadline = time.monotonic() + 10
        while not any(l.startswith("unloaded ") for l in lines) and time.monotonic() < deadline:
            time.sleep(0.01)
        # The server gives up on the opening while the host lives on: the
        # thread ends inside the module the host has let go of.
        for c in accepted:
            c.close()
        wedged.close()
        wedged = None
        status = host.wait(timeout=20)
    finally:
        if host.poll() is None:
            host.kill()
        for c in accepted:
            c.close()
        if wedged:
            wedged.close()
        server.close()
    reader.join(timeout=5)
    output = "\n".join(lines)
    unloaded = [float(l.split()[1]) for l in lines if l.startswith("unloaded ")]
    if status != 0 or not unloaded or "alive" not in lines:
        raise SystemExit("FAIL: the host did not live on after unloading (status %s):\n%s" % (status, output))
    what = "Terminate and dlclose" if terminate_first else "dlclose without Terminate"
    print("%s, an opening hanging: %.1f ms" % (what, unloaded[0]))
    if unloaded[0] > 1000:
        raise SystemExit("FAIL: %s waited for the opening (%.0f ms)" % (what, unloaded[0]))
    print("PASS")


if __name__ == "__main__":
    main()
