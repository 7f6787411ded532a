// kosound-check --mend: what can be mended in a sound is mended in the file
// itself, in its own format, and the original is kept. The arithmetic (DC,
// gain, fades, a loop's cross-fade) is here, sample by sample, apart from
// the files; the bank's side (which file, which finding, where the original
// goes) after it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/check.h"
#include "tools/check/sound_analysis.h"

namespace kosound::check {

// How long a mend's fades are.
struct MendLengths {
  // A fade-in that takes the click off a hard start or a trimmed head.
  static constexpr double kFadeInMs = 5.0;
  // A loop's tail faded into its head over this much, for a jump at the
  // seam (short: the loop keeps nearly all its length) ...
  static constexpr double kSeamCrossFadeMs = 30.0;
  // ... and for a dip at the turn: twice the turn the analysis looks at, so
  // that fades of up to that long are played over at full level.
  static constexpr double kDipCrossFadeMs = 2 * Thresholds::kTurnMs;
};

// The steps of a mend, in the order they apply to each sample: the DC
// removed (a mean a channel), a gain, the head trimmed, the tail faded into
// the head (the loop shortened by the fade), a fade-in.
struct MendSteps {
  std::vector<double> dc;  // per channel; empty: none
  double gain = 1.0;
  std::size_t trimFrames = 0;
  std::size_t crossFadeFrames = 0;
  std::size_t fadeInFrames = 0;
};

// The mean of each channel, of full scale.
std::vector<double> channelMeans(const SampleView& samples);

// The weights: a fade-in rises as a raised cosine from 0; a cross-fade keeps
// the power of two unrelated sounds (sine and cosine), which is how a loop's
// tail and head stand to each other.
double fadeInWeight(std::size_t i, std::size_t frames);
double crossFadeHeadWeight(std::size_t i, std::size_t frames);  // the head rises
double crossFadeTailWeight(std::size_t i, std::size_t frames);  // the tail falls

// The sound after the steps, read sample by sample where the input stands
// (no copy is made).
class MendedSound {
 public:
  MendedSound(const SampleView& in, const MendSteps& steps);
  std::size_t frames() const { return frames_; }
  unsigned channels() const { return in_.channels(); }
  double at(std::size_t frame, unsigned channel) const;
  double peak() const;

 private:
  double base(std::size_t frame, unsigned channel) const;  // DC and gain, after the trim
  const SampleView& in_;
  MendSteps steps_;
  std::size_t frames_ = 0;
};

// Writes the sound as a plain WAV of the format (8- or 16-bit PCM, or
// 32-bit float; its rate and channels), into a file beside path that is
// renamed over it once whole: path stays as it was when anything fails.
// Returns the samples held at full scale, or -1 with the reason.
long writeMendedWave(const std::string& path, const WaveFormat& format, const MendedSound& sound,
                     std::string& reason);

// The bank's side.
struct MendedFile {
  std::string file, where;
  bool written = false;  // the file was changed (mended or restored)
  bool failed = false;   // it was to be changed and is not
  std::vector<std::string> kinds;  // the findings mended
  std::vector<std::string> lines;  // what was done and what it measures now, in words
};
struct MendReport {
  std::vector<MendedFile> files;
  int failures = 0;
};

// The folder, inside sound/, where a mend keeps a file's original.
constexpr const char* kOriginalsFolder = "sound/originals";

// Mends every mendable finding (or those of one kind) in every file the
// bank plays, or in those named ("sound/gun.wav" or "gun.wav"). A file is
// written only where it stands in the bank's sound/ folder, reached through
// no link; the first original is kept in sound/originals/.
MendReport mendBank(const CheckOptions& options, const std::vector<std::string>& files, const std::string& kind = {});
// Puts the kept originals back (every one, or those named) and lets the
// kept copy go once the file is it again, byte for byte.
MendReport restoreBank(const CheckOptions& options, const std::vector<std::string>& files);

std::string formatMend(const MendReport& report);
nlohmann::ordered_json mendJson(const MendReport& report);

}  // namespace kosound::check
