// Playing a scenario: offline through the OpenAL loopback renderer, or live
// through the built module in real time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/slot.h"
#include "tools/replay/scenario.h"

namespace kosound::replay {

// A slot or pool that sounded, and its name with its file as the summary
// gives it.
struct SoundedSlot {
  tools::Slot slot;
  std::string name;
};

// A vehicle named before Initialize: its name, when, and when a different
// name was given after it (-1: never, in this flight).
struct NamedEarly {
  bool named = false;
  std::string name;
  double at = 0.0, until = -1.0;
};

struct Summary {
  double seconds = 0.0;
  std::size_t frames = 0;
  std::array<std::size_t, kCallKinds> calls{};
  std::size_t mostVoices = 0;  // render only
  double peak = 0.0;           // render only, full scale 1.0
  // render only: the mix before the output stage, as DirectSound sends it
  // to its device
  long clipped = 0;     // samples past full scale, which clip there
  long notNumbers = 0;  // samples NaN or infinite (counted as clipped)
  // render only: each sound that sounded while samples clipped, and how many
  // of them, most first ("engine jet (sound/engine.wav)", 44)
  std::vector<std::pair<std::string, long>> clippedWhile;
  std::vector<SoundedSlot> peakWhile;  // render only: what sounded at the mix's peak
  // render only: the output stage of a Linux player's device (OpenAL Soft's
  // limiter), where the library offers one for a render
  bool limiter = false;
  std::string renderer;  // render only: the OpenAL Soft that rendered it ("1.19.1")
  NamedEarly namedBeforeInitialize;
  long limitedFrames = 0;                                  // frames it lowered
  double limitedMostDb = 0.0;                              // by how much at most
  std::vector<std::pair<std::string, long>> limitedWhile;  // each sound sounding then, frames, most first
  double outputPeak = 0.0;                                 // of the file written, full scale 1.0
  long outputClipped = 0;                                  // samples of the file that clipped at 16 bits
  long outputAtFullScale = 0;                              // samples of the file at full scale (32767 either way)
  long outputFullScaleRuns = 0, outputLongestRun = 0;      // runs of two or more of them in a channel
  long outputFrames = 0;                                   // of the file
  std::int32_t initializeResult = 0;
  double wallSeconds = 0.0;
  bool rendered = false;
  std::string failure;  // render only: why it did not render, when it did not
  // live: how often the module's sound device went away, and came back
  std::size_t deviceLosses = 0;
  std::size_t deviceReturns = 0;
  std::vector<std::string> deviceNotes;       // live: what the device said of itself, in order
  std::vector<std::uint16_t> voicesPerFrame;  // render only: voices sounding after each update
};

struct ReplayOptions {
  std::string bank = ".";   // holds sound/ and plugin/sndTarnwick.cfg
  std::string output;       // render: the WAV file (none: the figures alone)
  std::string module;       // live: the module to load
  std::string record;       // a recording of the calls made, written here
  bool progress = false;    // a progress bar on standard error
  bool quiet = false;       // no trace lines of the plug-in on standard output
  bool countVoices = true;  // render: count the voices sounding after every update
  std::string resampler;    // render: OpenAL Soft's resampler of that name, not the best (for comparisons)
};

// Both return 0 on success, else print why on standard error and return the
// exit status.
int renderScenario(const Scenario& scenario, const ReplayOptions& options, Summary& summary);
int playLive(const Scenario& scenario, const ReplayOptions& options, Summary& summary);

std::string formatSummary(const Summary& summary, const ReplayOptions& options);
// How often a live flight's device went away and came back, in words
// ("went away twice and came back each time").
std::string deviceInWords(std::size_t losses, std::size_t returns);

}  // namespace kosound::replay
