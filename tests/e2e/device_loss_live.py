#!/usr/bin/env python3
"""The sound device going away under a real audio server, mid-flight.

Starts an audio server of its own (its own runtime directory, home and
configuration, never the machine's) with a null sink, plays a propeller
flight live through the command given after --, captures the sink's monitor
with parec, and while the engine sounds stops the server by its process ids
and starts it again.

  device_loss_live.py CASE [--server pulseaudio|pipewire] -- COMMAND...

The server: PulseAudio itself (the default), or PipeWire as today's Linux
desktops run it: pipewire, wireplumber (its session manager) and
pipewire-pulse (its PulseAudio server), on a session bus of the test's own.

CASE: restart  stopped 3 s into the sound, started again 2 s later
      twice    the same, twice
      never    stopped and never started again: the flight still finishes
      move     the sink removed while another is there: the sound moves to it
      hang     (PipeWire) started again without its session manager for 8 s,
               a client of the test's own connecting meanwhile, as when a
               client arrives before wireplumber is ready: streams get no
               data, and once wireplumber starts the session may stay hung
               until it gives up on the early clients (20-30 s); the sound
               comes back within 4 s of the session answering again

The command gets PULSE_SERVER and the scenario's path in $KOSOUND_FLIGHT
(and the words @FLIGHT replaced by it). Passes when, after each return, the
capture holds the engine again within 2 s (hang: above), at its level before the loss within 3 dB, and the command exits 0
within 3 s of the flight's length: every call stayed prompt, Terminate
included.
"""
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
WINDOW = RATE // 10  # 100 ms



def times(words):
    """'once', 'twice', '3 times' as a number."""
    return {"once": 1, "twice": 2}.get(words) or int(words.split()[0])


def device_counts(line):
    """(went, back) from the summary's device line ("device     went away
    twice and came back each time"), or None for another device line."""
    m = re.match(r"device +(never went away|went away (once|twice|\d+ times) and "
                 r"(came back each time|came back|did not come back|came back (once|twice|\d+ times)))$", line)
    if not m:
        return None
    if m.group(1) == "never went away":
        return (0, 0)
    went = times(m.group(2))
    back = {"came back each time": went, "came back": went, "did not come back": 0}.get(m.group(3))
    return (went, back if back is not None else times(m.group(4)))

def level_db(samples):
    if not samples:
        return -math.inf
    rms = math.sqrt(sum(x * x for x in samples) / len(samples))
    return 20 * math.log10(rms / 32768) if rms > 0 else -math.inf


def windows(path):
    """Level of each 100 ms of the left channel of a capture."""
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    left = struct.unpack("<%dh" % (2 * n), data[: 4 * n])[0::2]
    return [level_db(left[i : i + WINDOW]) for i in range(0, len(left) - WINDOW + 1, WINDOW)]


class PulseServer:
    def __init__(self, root):
        self.env = dict(os.environ)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(root, "xdg")
        self.env["HOME"] = os.path.join(root, "home")
        for d in (self.env["XDG_RUNTIME_DIR"], self.env["HOME"]):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env.pop("PULSE_SERVER", None)
        self.socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "native")
        self.pid = None
        self.captures = []
        self.recorders = []

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def start(self, sinks=("out",), described=False):
        """described: each sink with a description of its own (a desktop's
        outputs are told apart by theirs), and a null source as the default
        source, so that a capture of a sink's monitor is never the default
        source that follows the default sink."""
        args = ["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "--use-pid-file=yes",
                "--load=module-native-protocol-unix auth-anonymous=1"]
        for sink in sinks:
            args.append("--load=module-null-sink sink_name=%s" % sink +
                        (" sink_properties=device.description=KoSound-test-%s" % sink if described else ""))
        if described:
            args.append("--load=module-null-source source_name=quiet")
        subprocess.run(args, env=self.env, check=True)
        if described:
            self.pactl("set-default-source", "quiet")
        with open(os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
            self.pid = int(f.read().strip())
        self.pactl("set-default-sink", sinks[0])
        return self

    def unload_sink(self, sink):
        index = [l.split()[0] for l in self.pactl("list", "short", "modules").splitlines()
                 if "sink_name=%s" % sink in l][0]
        self.pactl("unload-module", index)

    capture_properties = []

    def capture(self, sink, path):
        p = subprocess.Popen(["parec", "-d", sink + ".monitor", "--format=s16le", "--rate=%d" % RATE,
                              "--channels=2", "--latency-msec=20"] + self.capture_properties, env=self.env,
                             stdout=open(path, "wb"), stderr=subprocess.DEVNULL)
        self.recorders.append(p)
        self.captures.append(path)
        return time.monotonic()

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        for _ in range(100):
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        for p in self.recorders:
            p.wait(timeout=5)
        self.recorders = []
        self.pid = None

    def close(self):
        for p in self.recorders:
            p.terminate()
        if self.pid:
            self.stop()


class PipeWireServer(PulseServer):
    """pipewire, wireplumber and pipewire-pulse, as a desktop session runs
    them; the null sinks live in PipeWire's own configuration, so that they
    come back after a restart as a card would."""

    def __init__(self, root):
        super().__init__(root)
        self.env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
        self.conf = os.path.join(self.env["XDG_CONFIG_HOME"], "pipewire", "pipewire.conf.d")
        os.makedirs(self.conf, mode=0o700, exist_ok=True)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.env, check=True, capture_output=True, text=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = bus[0], int(bus[1])
        self.processes = {}
        self.logs = os.path.join(root, "pipewire-logs")
        os.makedirs(self.logs, exist_ok=True)

    def spawn(self, name):
        log = open(os.path.join(self.logs, name + ".log"), "a")
        self.processes[name] = subprocess.Popen([name], env=self.env, stdout=log, stderr=subprocess.STDOUT)

    def start(self, sinks=("out",), session=True, described=False):
        if described:
            # A capture stays on the monitor it names (pipewire-pulse would
            # move it with the default otherwise).
            self.capture_properties = ["--property=node.dont-reconnect=true"]
        with open(os.path.join(self.conf, "50-null-sinks.conf"), "w") as f:
            f.write("context.objects = [\n")
            for sink in sinks:
                f.write('  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "%s"'
                        ' media.class = "Audio/Sink" audio.position = [ FL FR ] monitor.channel-volumes = true'
                        '%s object.linger = true } }\n'
                        % (sink, ' node.description = "KoSound-test-%s"' % sink if described else ""))
            f.write("]\n")
        self.spawn("pipewire")
        wait_for(lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")), 10, "pipewire")
        if session:
            self.start_session()
        self.spawn("pipewire-pulse")
        wait_for(lambda: os.path.exists(self.socket), 10, "pipewire-pulse")
        if session:
            self.pactl("set-default-sink", sinks[0])
        return self

    def start_session(self):
        self.spawn("wireplumber")
        # A client that arrives before wireplumber is ready can hang the
        # session for 20-30 s (PipeWire 0.3.65): the server's own clients wait.
        time.sleep(1.5)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True,
                              timeout=20).stdout

    def wait_healed(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                subprocess.run(["pactl", "info"], env=self.env, check=True, capture_output=True, timeout=3)
                return
            except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
                time.sleep(0.5)
        raise SystemExit("FAIL: the PipeWire session did not heal within %d s" % seconds)

    def unload_sink(self, sink):
        # The sinks are PipeWire's own objects: destroyed through pw-cli.
        node = [l.split()[0] for l in self.pactl("list", "short", "sinks").splitlines() if l.split()[1] == sink][0]
        subprocess.run(["pw-cli", "destroy", node], env=self.env, check=True, capture_output=True, timeout=20)

    def stop(self):
        for name in ("pipewire-pulse", "wireplumber", "pipewire"):
            p = self.processes.pop(name, None)
            if p is not None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for p in self.recorders:
            p.wait(timeout=5)
        self.recorders = []

    def close(self):
        for p in self.recorders:
            p.terminate()
        self.stop()
        os.kill(self.bus_pid, signal.SIGTERM)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit("FAIL: %s did not start within %d s" % (what, seconds))
        time.sleep(0.05)


def wait_for_sound(path, started, timeout):
    """Seconds after started when the capture first holds sound."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.2)
        levels = windows(path)
        for i, db in enumerate(levels):
            if db > -50:
                return i * 0.1
    raise SystemExit("FAIL: no sound reached the sink in %.0f s" % timeout)


def check_return(path, reference, label, lag=0.0, limit=2.0):
    """lag: seconds from the server's return to the capture's start; limit:
    the longest the sound may take to come back after it."""
    levels = windows(path)
    for i, db in enumerate(levels):
        if abs(db - reference) <= 3:
            back = lag + i * 0.1
            rest = [d for d in levels[i:] if d > -math.inf]
            rest_level = sorted(rest)[len(rest) // 2]
            print("%s: the engine is back %.1f s after the server, at %.1f dB (before %.1f dB)"
                  % (label, back, rest_level, reference))
            if back > limit:
                raise SystemExit("FAIL: %s: the engine came back %.1f s after the server" % (label, back))
            if abs(rest_level - reference) > 3:
                raise SystemExit("FAIL: %s: level %.1f dB, before the loss %.1f dB" % (label, rest_level, reference))
            return
    raise SystemExit("FAIL: %s: the capture after the server's return holds no engine (%d windows, best %.1f dB,"
                     " before %.1f dB)" % (label, len(levels), max(levels or [-math.inf]), reference))


def main():
    args = sys.argv[1:]
    if "--" not in args:
        raise SystemExit(__doc__)
    command = args[args.index("--") + 1:]
    options = args[:args.index("--")]
    if not options or not command:
        raise SystemExit(__doc__)
    case = options[0]
    kind = options[options.index("--server") + 1] if "--server" in options else "pulseaudio"
    if case == "hang" and kind != "pipewire":
        raise SystemExit("the hang case is PipeWire's")
    root = tempfile.mkdtemp(prefix="kosound-loss-")
    flight = os.path.join(root, "flight.scenario")
    length = {"never": 14, "twice": 26, "hang": 60}.get(case, 20)
    with open(flight, "w") as f:
        f.write("fps 60\nend %d\n0 SetEngine 3 0 0.6\n" % length)
    server = (PipeWireServer if kind == "pipewire" else PulseServer)(root)
    sinks = ("out", "other") if case == "move" else ("out",)
    server.start(sinks)
    env = dict(server.env)
    env["PULSE_SERVER"] = "unix:" + server.socket
    env["KOSOUND_FLIGHT"] = flight
    command = [flight if word == "@FLIGHT" else word for word in command]
    player = None
    try:
        first = os.path.join(root, "before.raw")
        started = server.capture("out", first)
        player = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace")
        said = []

        def echo():
            for line in player.stdout:
                sys.stdout.write(line)
                said.append(line)
        echoing = threading.Thread(target=echo, daemon=True)
        echoing.start()
        onset = wait_for_sound(first, started, 240)  # a new Wine prefix takes a while
        # The flight's clock starts when the player plays; a new Wine prefix
        # takes its time before.
        playing = started + onset
        time.sleep(3)
        levels = windows(first)
        steady = [d for d in levels[int(onset * 10) + 5 :] if d > -math.inf]
        reference = sorted(steady)[len(steady) // 2]
        print("before the loss: %.1f dB" % reference)
        rounds = 2 if case == "twice" else 1
        for r in range(rounds):
            if case == "move":
                # The sink goes; the server moves its streams to the other one.
                after = os.path.join(root, "moved.raw")
                server.capture("other", after)
                server.unload_sink("out")
                time.sleep(6)
                check_return(after, reference, "sink removed")
                continue
            server.stop()
            time.sleep(2)
            if case == "never":
                break
            if case == "hang":
                # The server without its session manager, and a client of
                # ours connecting: no stream gets data.
                server.start(session=False)
                client = subprocess.Popen(["pacat", "--playback", "/dev/zero"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(8)
                if player.poll() is not None:
                    raise SystemExit("FAIL: the flight ended while the session hung")
                healing = time.monotonic()
                server.start_session()
                client.terminate()
                client.wait()
                # A client that came too early may hang the whole session
                # until wireplumber gives up on it, 20-30 s later: the
                # session has healed once the server answers again.
                server.wait_healed(90)
                returned = time.monotonic()
                print("the session healed %.1f s after wireplumber started" % (returned - healing))
                server.pactl("set-default-sink", "out")
            else:
                server.start()
                returned = time.monotonic()  # the server answers from here on
            after = os.path.join(root, "after%d.raw" % r)
            lag = server.capture("out", after) - returned
            time.sleep(4)
            # After a hung session, the openings that hung in it end first.
            check_return(after, reference, "return %d" % (r + 1), lag, 4.0 if case == "hang" else 2.0)
        status = player.wait(timeout=120)
        ended = time.monotonic()
        echoing.join(timeout=10)
        if status != 0:
            raise SystemExit("FAIL: the flight exited with %d" % status)
        # A replay's summary says how often the device went and came back:
        # once for each time the server went (an opening that finds no
        # server is no return), in words.
        if case in ("restart", "twice", "never"):
            counted = [device_counts(l.rstrip()) for l in said if l.startswith("device ")]
            counted = [c for c in counted if c is not None]
            if not counted:
                raise SystemExit("FAIL: the summary says nothing of the device going away: %s" % said[-8:])
            expected = (1, 0) if case == "never" else (rounds, rounds)
            if counted[-1] != expected:
                raise SystemExit("FAIL: the device went away %d times and came back %d times, not %d and %d"
                                 % (counted[-1] + expected))
        late = ended - playing - length
        print("the flight ended %.1f s after its length" % late)
        if late > 3.0:
            raise SystemExit("FAIL: the flight of %d s took %.1f s more: a call was held up" % (length, late))
        print("PASS: %s on %s" % (case, kind))
    finally:
        if player is not None and player.poll() is None:
            player.kill()
        server.close()


if __name__ == "__main__":
    main()
