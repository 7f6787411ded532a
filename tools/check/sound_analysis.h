// What is wrong with a sound, not only whether it loads: measured on the
// samples the plug-in loads (its own reader), for kosound-check and the
// studio. Nothing here changes a file or what the plug-in plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/sound_device.h"

namespace kosound::check {

// How the plug-in plays a slot: looping (engines, guns of vehicles without
// an interval, alarms), once (one-time sounds), and whether an engine's rate
// follows the engine formula.
enum class SlotUse { Loops, LoopsAsEngine, Once };

// The thresholds above which a measure is a finding, each with its reason
// (also in README, "What kosound-check says about a sound").
struct Thresholds {
  // Samples at the format's extreme values: a sound normalised to full scale
  // touches it a time or two; more is a sound recorded too hot, clipped flat.
  static constexpr std::uint64_t kExtremeSamples = 4;
  // A mean this far from zero (of full scale) shifts every voice mixed with
  // it and clicks where the sound starts and stops.
  static constexpr double kDcOffset = 0.01;
  // A sound this many dB from the bank's median loudness is about twice as
  // loud or half as loud to the ear (10 dB), and the plug-in has no gain of a
  // sound's own to even it out.
  static constexpr double kLoudnessSpreadDb = 10.0;
  // A loop's jump from its last sample to its first, against the sound's
  // usual step there (the 95th percentile of its sample-to-sample steps in
  // the 10 ms either side of the seam): twice
  // its usual motion, and at least 5 % of full scale, is heard as a click at
  // every turn.
  static constexpr double kSeamRatio = 2.0;
  static constexpr double kSeamFloor = 0.05;
  // Silence at the head of a one-time sound (to the first sample above
  // -40 dBFS) delays the event by as much: more than a 60 Hz frame and a
  // little (20 ms) is seen against the picture.
  static constexpr double kHeadSilenceMs = 20.0;
  static constexpr double kHeadLevel = 0.01;  // -40 dBFS
  // Loudness by EBU R128 from this rate up: its K-weighting (a shelf near
  // 1.5 kHz, a high-pass near 38 Hz) means nothing where those stand near or
  // past half the rate (below it, libebur128 gives figures such as
  // +1276 LUFS); such a sound's level is its RMS.
  static constexpr std::uint32_t kLoudnessLowestRate = 8000;
};

struct SoundAnalysis {
  double seconds = 0.0;
  double peakDbfs = -200.0;  // -200: silent
  std::uint64_t extremeSamples = 0;
  std::uint64_t notNumbers = 0;  // float samples NaN or infinite (measured as 0)
  double dcOffset = 0.0;        // the mean, of full scale
  double rmsDbfs = -200.0;
  bool loudnessMeasured = false;  // by EBU R128 (libebur128)
  bool integrated = false;        // integrated loudness; else the momentary maximum
  double loudnessLufs = -200.0;
  // Loops: the jump at the seam and the usual step, of full scale.
  bool loops = false;
  double seamJump = 0.0, usualStep = 0.0;
  // Once: the silence at the head.
  bool once = false;
  double headSilenceMs = 0.0;
  // Engines: the rates the engine formula plays the file at (power 0 to 1).
  bool engine = false;
  std::uint32_t lowestRate = 0, highestRate = 0, ownRate = 0;

  // The level the bank's spread is taken on: loudness where measured, else RMS.
  double level() const { return loudnessMeasured ? loudnessLufs : rmsDbfs; }
  bool silent() const { return peakDbfs <= -199.0; }
};

// The samples of a file as floats of full scale, read where they stand (no
// copy is made, so that a long file costs no more than its bytes), frame by
// frame, channels interleaved. A sample at the format's extreme values is one
// of 0 or 255 at 8 bits, -32768 or 32767 at 16, |x| >= 1 in float; a float
// that is no number (NaN, infinite) reads as 0 and is counted apart.
class SampleView {
 public:
  SampleView(const WaveFormat& format, const std::uint8_t* bytes, std::uint32_t length);
  unsigned channels() const { return channels_; }
  std::size_t frames() const { return frames_; }
  std::size_t samples() const { return frames_ * channels_; }
  float at(std::size_t i) const;
  bool extreme(std::size_t i) const;
  bool notNumber(std::size_t i) const;

 private:
  const std::uint8_t* bytes_;
  unsigned channels_ = 1, width_ = 1;
  bool float_ = false;
  std::size_t frames_ = 0;
};

// Whether loudness is measured by EBU R128 in this build (libebur128).
bool loudnessByR128();

SoundAnalysis analyseSound(const WaveFormat& format, const std::uint8_t* bytes, std::uint32_t length, SlotUse use);

// The findings about one sound, each a sentence a sound-pack maker acts on;
// the bank's median level decides the spread.
std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel);

}  // namespace kosound::check
