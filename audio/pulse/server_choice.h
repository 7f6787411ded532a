// Whether a stream to the sound server is the way to the sound, from files
// alone (never a connection): the server's socket, the drivers OpenAL Soft
// is told to use, and whether a stream of ours has played in this process.
#pragma once

#include <chrono>

namespace kosound {

// Where libpulse looks for its server, a socket stands (or PULSE_SERVER
// names a host to reach over the network). [any thread]
bool serverSocketThere();
// Whether ALSOFT_DRIVERS, where it is set, lets OpenAL Soft play on
// PulseAudio. [any thread]
bool driversAllowPulse();

// Where the session's runtime folder (XDG_RUNTIME_DIR, ours) says a sound
// server belongs, whether or not its socket is there yet: a server has left
// its folder there (pulse/, or PipeWire's socket), or one is installed. A
// desktop's server may start after the game, or be restarting as it starts.
// [any thread]
bool serverExpected();
// Waits for the server's socket to stand, looking at files alone (never a
// connection), at most the time given; whether it does. [any thread]
bool awaitServerSocket(std::chrono::milliseconds most);

// Once a stream of ours has played in this process, a server is what the
// desktop runs: while it restarts (its socket gone a moment), the stream is
// tried again rather than OpenAL Soft's own device. [any thread]
void noteStreamPlayed();
bool streamPlayedBefore();

}  // namespace kosound
