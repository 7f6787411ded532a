// Openings whose owner has gone while they were still inside the back end:
// a first opening the host stopped waiting for, and the openings a device
// closed (Terminate) left running. One count for the process. While any of
// them runs, no new opening starts: a wedged server holds every opening of
// the process alike (OpenAL Soft's first use waits half a minute on a server
// that never answers), so a second session's openings would only pile up
// behind the first's, each with its thread and, once it ends, its device.
// Threads: every function [any thread]; none waits on a back end.
#pragma once

#include <chrono>
#include <cstddef>

namespace kosound::recovery {

// An opening's owner let it go before it ended.
void orphanAdopted();
// Such an opening ended and let go of all it made.
void orphanEnded();
// How many run now.
std::size_t orphansRunning();
// Waits until none runs or the deadline passes; true when none runs. It
// waits on the orphans' threads, never on a back end's call.
bool waitNoOrphans(std::chrono::steady_clock::time_point deadline);

}  // namespace kosound::recovery
