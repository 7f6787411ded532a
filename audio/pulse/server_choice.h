// Whether a stream to the sound server is the way to the sound, from files
// alone (never a connection): the server's socket, the drivers OpenAL Soft
// is told to use, and whether a stream of ours has played in this process.
#pragma once

namespace kosound {

// Where libpulse looks for its server, a socket stands (or PULSE_SERVER
// names a host to reach over the network). [any thread]
bool serverSocketThere();
// Whether ALSOFT_DRIVERS, where it is set, lets OpenAL Soft play on
// PulseAudio. [any thread]
bool driversAllowPulse();

// Once a stream of ours has played in this process, a server is what the
// desktop runs: while it restarts (its socket gone a moment), the stream is
// tried again rather than OpenAL Soft's own device. [any thread]
void noteStreamPlayed();
bool streamPlayedBefore();

}  // namespace kosound
