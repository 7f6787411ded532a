// What is wrong with a sound, not only whether it loads: measured on the
// samples the plug-in loads (its own reader), for kosound-check and the
// studio. Nothing here changes a file or what the plug-in plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_device.h"

namespace kosound::check {

// How the plug-in plays a slot: looping (engines, guns of vehicles without
// an interval, alarms), once (one-time sounds), and whether an engine's rate
// follows the engine formula.
enum class SlotUse { Loops, LoopsAsEngine, Once };

// The thresholds above which a measure is a finding, each with its reason
// (also in docs/sound-packs.md, "What kosound-check says about a sound").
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
  // The level across a loop's turn, as a listener hears it: the RMS of
  // 50 ms windows (a short-term level), those of its last and first 300 ms
  // against the loop's own quiet moments (the 10th percentile of every other
  // window). A turn more than 10 dB below them, half as loud, is a gap heard
  // at every turn: a loop faded out at its end and in at its start, whose
  // samples either side of the seam still meet. A loop needs 10 windows of
  // its own outside the turn (about 1.1 s) to be measured so.
  static constexpr double kLevelWindowMs = 50.0;
  static constexpr double kTurnMs = 300.0;
  static constexpr double kSeamDipDb = 10.0;
  static constexpr std::size_t kSeamDipInteriorWindows = 10;
  // Flat tops: runs of two or more equal samples (three at 8 bits, which
  // round a slow crest to equal samples) near the sound's own peak (at 90 %
  // of it or more, below the format's extremes, which are counted as
  // clipping), entered and left by a step of at least 0.5 % of full scale
  // (or two steps of the format) and at most 1.5 times the peak: crests flattened
  // by clipping, then lowered by a later gain. A recording's crests are
  // rounded, and equal samples at one are rare (a few in thousands of
  // crests): 8 or more are clipping. A square wave's flats, entered by a
  // jump across the whole wave, are its shape, not a clip; so is a tone's
  // crest that falls between two samples, approached by steps (the one into
  // the run and the one before it) under half the steepest the wave makes
  // within 8 frames of it: its steps shrink into a rounded crest, where a
  // clip cuts a steep one off.
  static constexpr double kFlatTopLevel = 0.9;
  static constexpr double kFlatTopStep = 0.005;
  static constexpr double kFlatTopSteepest = 1.5;
  static constexpr double kFlatTopAbrupt = 0.5;
  static constexpr std::uint64_t kFlatTops = 8;
  // A one-time sound's first sample is a step out of silence: above 2 % of
  // full scale (-34 dBFS), and twice the sound's own steps in its first
  // 10 ms, it is a click at every event (a trim at a loud sample leaves
  // steps of 0.03 and more); a short fade-in mends it.
  static constexpr double kHardStart = 0.02;
  static constexpr double kHardStartRatio = 2.0;
  // Loudness by EBU R128 from this rate up: its K-weighting (a shelf near
  // 1.5 kHz, a high-pass near 38 Hz) means nothing where those stand near or
  // past half the rate (below it, libebur128 gives figures such as
  // +1276 LUFS); such a sound's level is its RMS.
  static constexpr std::uint32_t kLoudnessLowestRate = 8000;
  // A mend's gain brings a sound to the bank's median level, but never its
  // peak above -1 dBFS: the headroom a later resampler or mix needs.
  static constexpr double kMendPeakDbfs = -1.0;
};

struct SoundAnalysis {
  double seconds = 0.0;
  double peakDbfs = -200.0;  // -200: silent
  std::uint64_t extremeSamples = 0;
  std::uint64_t notNumbers = 0;  // float samples NaN, infinite or past kFloatSampleMost (measured as 0)
  std::uint64_t flatTops = 0;    // runs of equal samples near the peak (see Thresholds)
  double dcOffset = 0.0;        // the mean, of full scale
  double rmsDbfs = -200.0;
  bool loudnessMeasured = false;  // by EBU R128 (libebur128)
  bool integrated = false;        // integrated loudness; else the momentary maximum
  double loudnessLufs = -200.0;
  // Loops: the jump at the seam and the usual step, of full scale; the
  // level across the turn against the loop's quiet level (measured for a
  // loop long enough), and how long it stays more than kSeamDipDb below it.
  bool loops = false;
  double seamJump = 0.0, usualStep = 0.0;
  bool turnMeasured = false;
  double turnDbfs = -200.0, quietDbfs = -200.0, turnDipMs = 0.0;
  double turnDip() const { return turnMeasured ? quietDbfs - turnDbfs : 0.0; }
  // Once: the silence at the head, and the step out of silence it starts with.
  bool once = false;
  double headSilenceMs = 0.0;
  double firstStep = 0.0, headStep = 0.0;  // of full scale; headStep: the usual step of its first 10 ms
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

// The short-term level across a loop's turn (see Thresholds): the levels of
// its last windows and of its first, in time order, and its quiet level;
// not measured for a loop too short.
struct TurnLevels {
  bool measured = false;
  std::vector<double> end, start;  // dBFS
  double quietDbfs = -200.0;
};
TurnLevels turnLevels(const WaveFormat& format, const SampleView& samples);

// A finding about one sound: its kind, stable for scripts ("clipping",
// "flat-tops", "not-numbers", "dc", "loudness", "seam-jump", "seam-dip",
// "hard-start", "late-head"), a sentence a sound-pack maker acts on, the
// figures it rests on, and whether kosound-check --mend can mend it.
struct SoundIssue {
  const char* kind;
  std::string text;
  std::vector<std::pair<const char*, double>> figures;
  bool mendable = false;
};

// The findings about one sound; the bank's median level decides the spread.
std::vector<SoundIssue> soundIssues(const SoundAnalysis& a, double bankMedianLevel);
// The same, each a line that names the file.
std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel);

}  // namespace kosound::check
