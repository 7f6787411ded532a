#!/usr/bin/env python3
"""The plug-in's own stream on a real audio server, as a desktop's mixer and
a player see it, and a server that does not answer.

  stream_live.py CASE [--server pulseaudio|pipewire] -- COMMAND...

COMMAND plays a flight live ($KOSOUND_FLIGHT, or the word @FLIGHT), as
kosound-replay --live does. Each case starts a server of its own
(device_loss_live's):

  manners  two sinks: the stream is one client's, named "KoSound" with
           media.role "game" (none on PipeWire), an icon and the host's
           name, at its sink's rate; a move by hand
           (pactl move-sink-input, as a mixer does) is taken, and the sound
           plays on the other sink
  mute     PULSE_SERVER a socket that takes connections and never answers:
           the flight (Initialize to Terminate) ends within 3 s of its length,
           and no connection is held past the stream's wait for an answer
           (no answer is no refusal: OpenAL Soft's own device is not tried);
           a socket left behind by a server that ended refuses at once, and
           OpenAL Soft's own device plays
  frozen   the server stopped with SIGSTOP before the flight and thawed
           after it: the same; thawed mid-flight: the sound starts within
           a few seconds; and stopped mid-flight: the flight ends in time
           (on PipeWire, pipewire-pulse is the process stopped)
  steady   the player held up (SIGSTOP) for 300 ms a few seconds into an
           80-s flight: the stream runs dry and plays further ahead, then,
           having played steadily, comes back down to the target it started
           at, said in the summary's device lines
  corked   the same hiccup, then 34 s of silence (the stream corked) and the
           engine again: the grown target comes back down once it plays
  remembered  a volume set by hand (as a mixer sets it) comes back on the
           next run, and another program that says it is a game (pacat,
           media.role "game") is not given it
  late     no server at Initialize where one belongs, started 1 s and 6 s
           into a flight: the sound comes once its socket stands, also from
           another device played on meanwhile (OpenAL Soft's null output);
           where OpenAL Soft's ALSA output opens no card, it is tried once
           and the summary says why nothing sounds
  soak     the default changed 100 times, the stream moved by
           hand 100 times and the server restarted 20 times under a flight:
           the sound is there after each restart, the player's threads
           are as they were, and its memory over the last five restarts
           stands at most 16 MB above its most over restarts 5 to 9 (the
           first openings make their heaps; not under AddressSanitizer,
           whose quarantine keeps freed memory aside)
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_loss_live import PipeWireServer, PulseServer, wait_for, wait_for_sound  # noqa: E402


def flight_file(root, seconds):
    path = os.path.join(root, "flight-%d.scenario" % seconds)
    with open(path, "w") as f:
        f.write("fps 60\nend %d\n0 SetEngine 3 0 0.6\n" % seconds)
    return path


def player(command, flight, env):
    env = dict(env, KOSOUND_FLIGHT=flight)
    return subprocess.Popen([flight if w == "@FLIGHT" else w for w in command], env=env)


def ended_within(p, seconds, what):
    try:
        status = p.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise SystemExit("FAIL: %s did not end within %.0f s" % (what, seconds))
    if status != 0:
        raise SystemExit("FAIL: %s exited with %d" % (what, status))


# pactl's line of a stream's or a sink's format: "float32le 2ch 48000Hz".
RATE_LINE = re.compile(r"\s+Sample \w+: \S+ \d+ch (\d+)Hz")


def sink_inputs(server):
    """Each sink input as a dict of its properties, with its index and sink."""
    out, current = [], None
    for line in server.pactl("list", "sink-inputs").splitlines():
        m = re.match(r"Sink Input #(\d+)", line)
        if m:
            current = {"index": m.group(1)}
            out.append(current)
            continue
        if current is None:
            continue
        m = re.match(r"\s+Sink: (\d+)", line)
        if m:
            current["sink"] = m.group(1)
        m = RATE_LINE.match(line)
        if m:
            current["rate"] = int(m.group(1))
        m = re.match(r"\s+Volume: \S+: \d+ /\s*(\d+)%", line)
        if m:
            current["volume"] = int(m.group(1))
        m = re.match(r'\s+([\w.]+) = "(.*)"', line)
        if m:
            current[m.group(1)] = m.group(2)
    return out


def ours(server, pid):
    return [i for i in sink_inputs(server) if i.get("application.process.id") == str(pid)]


def sink_index(server, name):
    return [l.split()[0] for l in server.pactl("list", "short", "sinks").splitlines() if l.split()[1] == name][0]


def sink_rate(server, name):
    rate, current = None, None
    for line in server.pactl("list", "sinks").splitlines():
        m = re.match(r"\s+Name: (\S+)", line)
        if m:
            current = m.group(1)
        m = RATE_LINE.match(line)
        if m and current == name:
            rate = int(m.group(1))
    return rate


def manners(server, command, root):
    flight = flight_file(root, 12)
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    p = player(command, flight, env)
    try:
        wait_for(lambda: ours(server, p.pid), 10, "the stream")
        stream = ours(server, p.pid)
        if len(stream) != 1:
            raise SystemExit("FAIL: %d streams of the player's" % len(stream))
        s = stream[0]
        print("stream: %s" % {k: v for k, v in s.items() if k.startswith(("media.", "application.name",
                                                                               "application.icon"))})
        # On PipeWire no role: its session manager would remember the stream
        # by the role before the program.
        program = os.path.basename(command[0])
        expected = {"media.name": "KoSound", "application.name": program, "application.id": program,
                    "media.role": None if isinstance(server, PipeWireServer) else "game"}
        for key, value in expected.items():
            if s.get(key) != value:
                raise SystemExit("FAIL: %s is %r, not %r" % (key, s.get(key), value))
        if not s.get("application.icon_name"):
            raise SystemExit("FAIL: the stream has no icon")
        # At the rate the default sink plays at, so that the server resamples
        # nothing (PipeWire's graph: 48 kHz).
        print("the stream at %s Hz, its sink at %s Hz" % (s.get("rate"), sink_rate(server, "out")))
        if s.get("rate") != sink_rate(server, "out"):
            raise SystemExit("FAIL: the stream is not at its sink's rate")
        clients = [l for l in server.pactl("list", "clients").splitlines()
                   if 'application.process.id = "%d"' % p.pid in l]
        print("clients of the player's: %d" % len(clients))
        if len(clients) != 1:
            raise SystemExit("FAIL: the player is %d clients in the mixer, not one" % len(clients))
        # A move by hand, as a mixer makes it. The other sink's monitor is
        # recorded once the stream plays there: on PipeWire a recorder
        # opened on an idle (suspended) sink hears only zeros after it wakes.
        server.pactl("move-sink-input", s["index"], "other")
        time.sleep(0.3)
        capture = os.path.join(root, "other.raw")
        started = server.capture("other", capture)
        onset = wait_for_sound(capture, started, 8)
        print("moved by hand: the sound on the other sink, %.1f s into its recording" % onset)
        if ours(server, p.pid)[0]["sink"] != sink_index(server, "other"):
            raise SystemExit("FAIL: the stream is not on the sink it was moved to")
        ended_within(p, 12 + 3, "the flight")
    finally:
        if p.poll() is None:
            p.kill()


class MuteServer:
    """A socket that takes every connection and never says a word; how long
    each connection was held, from its accept to its close (or to now)."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        self.held = []
        self.lives = []  # [accepted, closed or None], a connection each
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            life = [time.monotonic(), None]
            with self.lock:
                self.held.append(conn)
                self.lives.append(life)
            threading.Thread(target=self.hold, args=(conn, life), daemon=True).start()

    def hold(self, conn, life):
        # What the client says is read and never answered, until it lets go.
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        with self.lock:
            life[1] = time.monotonic()

    def longest_held(self):
        now = time.monotonic()
        with self.lock:
            return max([(closed or now) - accepted for accepted, closed in self.lives], default=0.0)

    def close(self):
        self.sock.close()
        with self.lock:
            for c in self.held:
                c.close()


def prompt_flight(command, root, env, what, during=None, seconds=4):
    flight = flight_file(root, seconds)
    start = time.monotonic()
    p = player(command, flight, env)
    if during:
        during(p)
    ended_within(p, seconds + 3, what)
    print("%s: the flight of %d s ended in %.1f s" % (what, seconds, time.monotonic() - start))


def mute(command, root):
    path = os.path.join(root, "mute.socket")
    server = MuteServer(path)
    try:
        env = dict(os.environ, PULSE_SERVER="unix:" + path)
        prompt_flight(command, root, env, "a server that never answers", seconds=8)
        # Each opening waits 2 s for an answer and lets go: no answer is no
        # refusal, so OpenAL Soft's own device (its own connection, which
        # waits far longer) is never tried on such a server.
        longest = server.longest_held()
        print("a server that never answers: a connection held %.1f s at most" % longest)
        if longest > 3.0:
            raise SystemExit("FAIL: a connection to the mute server was held %.1f s: "
                             "OpenAL Soft's own device was tried on a server that does not answer" % longest)
    finally:
        server.close()
    # A socket left behind by a server that ended says no at once: OpenAL
    # Soft's own device plays then, as where there is no server.
    left = os.path.join(root, "left-behind.socket")
    gone = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    gone.bind(left)
    gone.close()
    flight = flight_file(root, 2)
    env = dict(os.environ, PULSE_SERVER="unix:" + left, ALSOFT_DRIVERS="pulse,null", KOSOUND_FLIGHT=flight)
    try:
        done = subprocess.run([flight if w == "@FLIGHT" else w for w in command], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace", timeout=2 + 3)
    except subprocess.TimeoutExpired:
        raise SystemExit("FAIL: the flight against a socket left behind did not end in time")
    if done.returncode != 0 or "OpenAL Soft's own device" not in done.stdout:
        raise SystemExit("FAIL: against a socket left behind, OpenAL Soft's own device did not play:\n" + done.stdout)
    print("a socket left behind: the sound on OpenAL Soft's own device")


def frozen(server, command, root):
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    # The process a client speaks to: PulseAudio itself, or pipewire-pulse.
    pid = server.processes["pipewire-pulse"].pid if isinstance(server, PipeWireServer) else server.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        prompt_flight(command, root, env, "a server frozen before the flight")
    finally:
        os.kill(pid, signal.SIGCONT)
    # Thawed mid-flight: the sound starts once it answers.
    os.kill(pid, signal.SIGSTOP)
    flight = flight_file(root, 10)
    p = player(command, flight, env)
    try:
        time.sleep(2.0)
        capture = os.path.join(root, "thawed.raw")
        os.kill(pid, signal.SIGCONT)
        started = server.capture("out", capture)
        onset = wait_for_sound(capture, started, 5)
        print("a server thawed mid-flight: the sound %.1f s after it answers" % onset)
        ended_within(p, 10 + 3, "the flight thawed")
    finally:
        os.kill(pid, signal.SIGCONT)
        if p.poll() is None:
            p.kill()
    for r in server.recorders:
        r.terminate()
    server.recorders = []

    def freeze(p):
        wait_for(lambda: ours(server, p.pid), 10, "the stream")
        os.kill(pid, signal.SIGSTOP)
    try:
        prompt_flight(command, root, env, "a server frozen mid-flight", during=freeze)
    finally:
        os.kill(pid, signal.SIGCONT)


def steady(server, command, root, flight=None):
    flight = flight or flight_file(root, 80)
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    p = subprocess.Popen([flight if w == "@FLIGHT" else w for w in command], env=dict(env, KOSOUND_FLIGHT=flight),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        wait_for(lambda: ours(server, p.pid), 10, "the stream")
        time.sleep(3.0)
        os.kill(p.pid, signal.SIGSTOP)
        time.sleep(0.3)
        os.kill(p.pid, signal.SIGCONT)
        said, _ = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    targets = [int(m.group(1)) for m in re.finditer(r"(\d+) ms ahead", said)]
    print("steady: the stream's targets, in turn: %s ms" % targets)
    if p.returncode != 0 or len(targets) < 3:
        raise SystemExit("FAIL: the flight did not say its stream's target growing and coming back down:\n" + said)
    # Back down to where it started, after it grew (on a loaded machine it
    # may run dry again after that, and grow again: a stream's right).
    grew = next((i for i, t in enumerate(targets) if t > targets[0]), None)
    if grew is None or "played steadily" not in said or targets[0] not in targets[grew:]:
        raise SystemExit("FAIL: held up, the stream did not run dry and come back down to %d ms:\n%s"
                         % (targets[0], said))


def remembered(server, command, root):
    """A volume set by hand for the stream comes back on the next run and
    reaches no other program that says it is a game."""
    if not isinstance(server, PipeWireServer):
        server.pactl("load-module", "module-stream-restore")  # a desktop's (the test server starts bare)
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    flight = flight_file(root, 5)

    def volume_comes(pid, volume, seconds):
        # The session manager sets a remembered volume just after the stream
        # appears on PipeWire; PulseAudio before.
        deadline = time.monotonic() + seconds
        while True:
            stream = ours(server, pid)
            if stream and stream[0].get("volume") == volume:
                return stream[0]
            if time.monotonic() > deadline:
                return stream[0] if stream else {}
            time.sleep(0.1)

    p = player(command, flight, env)
    try:
        wait_for(lambda: ours(server, p.pid), 10, "the stream")
        server.pactl("set-sink-input-volume", ours(server, p.pid)[0]["index"], "50%")
        if volume_comes(p.pid, 50, 3).get("volume") != 50:
            raise SystemExit("FAIL: the stream's volume could not be set by hand")
        ended_within(p, 5 + 3, "the flight")
    finally:
        if p.poll() is None:
            p.kill()
    p = player(command, flight, env)
    other = None
    try:
        wait_for(lambda: ours(server, p.pid), 10, "the stream again")
        again = volume_comes(p.pid, 50, 3).get("volume")
        print("the next run's stream: %s %%" % again)
        if again != 50:
            raise SystemExit("FAIL: the volume set by hand did not come back on the next run (%s %%)" % again)
        other = subprocess.Popen(["pacat", "--playback", "--property=media.role=game"], env=env,
                                 stdin=open("/dev/zero", "rb"), stderr=subprocess.DEVNULL)
        wait_for(lambda: ours(server, other.pid), 10, "another game's stream")
        time.sleep(1.0)
        theirs = ours(server, other.pid)[0].get("volume")
        print("another game's stream: %s %%" % theirs)
        if theirs != 100:
            raise SystemExit("FAIL: another game's stream was given KoSound's volume (%s %%)" % theirs)
        ended_within(p, 5 + 3, "the flight")
    finally:
        for q in (p, other):
            if q is not None and q.poll() is None:
                q.kill()
                q.wait()


def corked(server, command, root):
    """The same hiccup, then 34 s of silence (the stream corked) and the
    engine again: the stream, grown, comes back down once it plays, and
    says so."""
    flight = os.path.join(root, "quiet.scenario")
    with open(flight, "w") as f:
        f.write("fps 60\nend 46\n0..6 SetEngine 3 0 0.6\n6 SetMasterSwitch 0\n6 StopAll\n"
                "40 SetMasterSwitch 1\n40..46 SetEngine 3 0 0.6\n")
    steady(server, command, root, flight)


def late(kind, command, root):
    """No server at Initialize where one belongs (the session's runtime
    folder, a server installed), started 1 s and 6 s into a flight: the
    flight is flown and the sound reaches the sink soon after the server's
    socket stands; and with another device to play on meanwhile (OpenAL
    Soft's null output, the server 3 s late: past the moment an opening
    waits for its socket), the sound moves to the server once it is there.
    Six seconds late, OpenAL Soft may try ALSA as well: where it opens no
    card (whose library then writes its own lines on standard error), it is
    tried once, not at every opening, and the summary says why the flight
    was silent meanwhile."""
    for delay, drivers in ((1.0, "pulse"), (6.0, "pulse,alsa"), (3.0, "pulse,null")):
        server = kind(os.path.join(root, "late-%g-%s" % (delay, drivers.replace(",", "-"))))
        p = None
        try:
            env = dict(server.env, ALSOFT_DRIVERS=drivers)
            flight = flight_file(root, 14)
            p = subprocess.Popen([flight if w == "@FLIGHT" else w for w in command],
                                 env=dict(env, KOSOUND_FLIGHT=flight), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
            time.sleep(delay)
            server.start(("out",), described=True)
            socket_at = time.monotonic()
            capture = os.path.join(root, "late-%g-%s.raw" % (delay, drivers.replace(",", "-")))
            started = server.capture("out", capture)
            onset = wait_for_sound(capture, started, 6)
            print("a server %g s late (ALSOFT_DRIVERS=%s): the sound %.1f s after its socket stood"
                  % (delay, drivers, started - socket_at + onset))
            try:
                said, _ = p.communicate(timeout=14 + 3 - delay)
            except subprocess.TimeoutExpired:
                raise SystemExit("FAIL: the flight did not end in time")
            if p.returncode != 0:
                raise SystemExit("FAIL: the flight exited with %d:\n%s" % (p.returncode, said))
            # Played on another device meanwhile, the summary says why there.
            if "null" in drivers and "until the sound server" not in said:
                raise SystemExit("FAIL: the summary does not say why the sound played elsewhere first:\n" + said)
            if "alsa" in drivers:
                tries = max(said.count("ALCplaybackAlsa_open"), said.count("snd_pcm_open_noupdate"))
                if tries > 1:
                    raise SystemExit("FAIL: ALSA was tried %d times while the server was awaited:\n%s" % (tries, said))
                if "until the sound server" not in said and "no sound yet" not in said:
                    raise SystemExit("FAIL: the summary does not say why nothing sounded first:\n" + said)
        finally:
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
            server.close()


def footprint(pid):
    with open("/proc/%d/status" % pid) as f:
        text = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", text).group(1)) / 1024.0
    threads = int(re.search(r"Threads:\s+(\d+)", text).group(1))
    return rss, threads


def soak(server, command, root):
    flight = flight_file(root, 300)
    env = dict(server.env, PULSE_SERVER="unix:" + server.socket)
    p = player(command, flight, env)
    try:
        wait_for(lambda: ours(server, p.pid), 10, "the stream")
        time.sleep(1.0)
        before = footprint(p.pid)
        sinks = ["out", "other"]
        for i in range(100):
            server.pactl("set-default-sink", sinks[i % 2])
            time.sleep(0.02)
        for i in range(100):
            stream = ours(server, p.pid)
            if stream:
                server.pactl("move-sink-input", stream[0]["index"], sinks[i % 2])
        moved = footprint(p.pid)
        print("soak: %.0f MB before 100 default changes and 100 moves, %.0f MB after" % (before[0], moved[0]))
        if moved[0] > before[0] + 8 or moved[1] > before[1]:
            raise SystemExit("FAIL: the player grew over the default changes and moves: %.0f MB %d threads, "
                             "then %.0f MB %d threads" % (before + moved))
        # Sampled before each restart: once the first openings have made
        # their heaps (a few restarts, more on a loaded machine), the most
        # of the last five may not stand above the most of five earlier.
        samples = []
        for i in range(20):
            samples.append(footprint(p.pid))
            server.stop()
            server.start(tuple(sinks))
            capture = os.path.join(root, "restart-%d.raw" % i)
            started = server.capture("out", capture)
            wait_for_sound(capture, started, 3)
            for r in server.recorders:
                r.terminate()
                r.wait()
            server.recorders = []
        time.sleep(1.0)
        after = footprint(p.pid)
        samples.append(after)
        earlier = max(m for m, _ in samples[5:10])
        later = max(m for m, _ in samples[15:])
        print("soak: %.0f MB and %d threads before; the most of restarts 5-9 %.0f MB, of 15-20 %.0f MB; %.0f MB and "
              "%d threads after all" % (before[0], before[1], earlier, later, after[0], after[1]))
        threads = max(t for _, t in samples) > before[1] + 2
        if os.environ.get("ASAN_OPTIONS"):
            # AddressSanitizer keeps freed memory aside for a while (its
            # quarantine): the resident size says nothing of the player's.
            print("soak: memory not held to a bound under AddressSanitizer")
            later = earlier
        if later > earlier + 16 or threads:
            raise SystemExit("FAIL: the player grew: %s" % ", ".join("%.0f MB %d threads" % f for f in samples))
    finally:
        p.kill()
        p.wait()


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
    root = tempfile.mkdtemp(prefix="kosound-stream-")
    if case == "mute":
        return mute(command, root)
    if case == "late":
        late(PipeWireServer if kind == "pipewire" else PulseServer, command, root)
        print("PASS")
        return
    # PipeWire 0.3.65 can hang a session whose first clients come while it
    # starts (machine.md): the same case on a fresh server, once, before a
    # failure counts.
    attempts = 2 if kind == "pipewire" else 1
    for attempt in range(attempts):
        server = (PipeWireServer if kind == "pipewire" else PulseServer)(os.path.join(root, "try-%d" % attempt))
        try:
            server.start(("out", "other"), described=True)
            {"manners": manners, "frozen": frozen, "steady": steady, "soak": soak,
             "remembered": remembered, "corked": corked}[case](server, command, root)
            break
        except SystemExit as failure:
            if attempt + 1 == attempts:
                raise
            print("%s; on a fresh PipeWire once more (its start-up hang)" % failure)
        finally:
            server.close()
    print("PASS")


if __name__ == "__main__":
    main()
