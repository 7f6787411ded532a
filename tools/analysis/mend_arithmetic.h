// The arithmetic of a mend, sample by sample, apart from the files: the DC
// taken off, a gain, a trim, a loop's tail faded into its head, a fade-in;
// and the mended sound written in the file's own format. kosound-check
// --mend and the studio's Mend button decide what to apply (mend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/device/sound_device.h"
#include "tools/analysis/sound_analysis.h"

namespace kosound::analysis {

// How long a mend's fades are.
struct MendLengths {
  // A fade-in that takes the click off a hard start or a trimmed head.
  static constexpr double kFadeInMs = 5.0;
  // A fade-out that takes the click off a hard end.
  static constexpr double kFadeOutMs = 5.0;
  // A loop's tail faded into its head over this much, for a jump at the
  // seam (short: the loop keeps nearly all its length) ...
  static constexpr double kSeamCrossFadeMs = 30.0;
  // ... and for a dip at the turn: twice the turn the analysis looks at, so
  // that fades of up to that long are played over at full level.
  static constexpr double kDipCrossFadeMs = 2 * Thresholds::kTurnMs;
};

// The steps of a mend, in the order they apply to each sample: the DC
// removed (a mean a channel), a gain, the head trimmed (and the sound cut to
// a length), the tail faded into the head (the loop shortened by the fade),
// a fade-in, a fade-out.
struct MendSteps {
  std::vector<double> dc;  // per channel; empty: none
  double gain = 1.0;
  std::size_t trimFrames = 0;
  std::size_t keepFrames = 0;  // 0: every frame after the trim; else no more than these
  std::size_t crossFadeFrames = 0;
  std::size_t fadeInFrames = 0;
  std::size_t fadeOutFrames = 0;
};

// The mean of each channel, of full scale, from a frame on (a head that a
// mend trims takes no part in the offset it takes off the rest).
std::vector<double> channelMeans(const SampleView& samples, std::size_t fromFrame = 0);

// The weights: a fade-in rises as a raised cosine from 0 (a fade-out falls
// the same way to its last frame). A cross-fade keeps the level of what it
// joins, by how alike the two are (their correlation, 0 to 1): two
// unrelated sounds keep their power with sine and cosine (equal power), two
// alike (a steady loop's tail and head) their amplitude with weights that
// sum to one (equal gain), where equal power would raise them by up to 3 dB;
// in between, w_head^2 + w_tail^2 + 2 r w_head w_tail = 1.
double fadeInWeight(std::size_t i, std::size_t frames);
double crossFadeHeadWeight(std::size_t i, std::size_t frames, double correlation = 0.0);  // the head rises
double crossFadeTailWeight(std::size_t i, std::size_t frames, double correlation = 0.0);  // the tail falls

// The sound after the steps, read sample by sample where the input stands
// (no copy is made).
class MendedSound {
 public:
  MendedSound(const SampleView& in, const MendSteps& steps);
  std::size_t frames() const { return frames_; }
  unsigned channels() const { return in_.channels(); }
  double at(std::size_t frame, unsigned channel) const;
  double peak() const;
  // How alike the tail and the head a cross-fade joins are (0 to 1).
  double correlation() const { return correlation_; }

 private:
  double base(std::size_t frame, unsigned channel) const;  // DC and gain, after the trim
  const SampleView& in_;
  MendSteps steps_;
  std::size_t frames_ = 0;
  double correlation_ = 0.0;
};

// The sound as the bytes of a plain WAV of the format (8- or 16-bit PCM, or
// 32-bit float; its rate and channels). Returns the samples held at full
// scale.
long encodeMendedWave(const WaveFormat& format, const MendedSound& sound, std::vector<std::uint8_t>& out);

// Writes the sound as a plain WAV of the format (8- or 16-bit PCM, or
// 32-bit float; its rate and channels), into a file beside path that is
// renamed over it once whole: path stays as it was when anything fails.
// Returns the samples held at full scale, or -1 with the reason.
long writeMendedWave(const std::string& path, const WaveFormat& format, const MendedSound& sound, std::string& reason);

}  // namespace kosound::analysis
