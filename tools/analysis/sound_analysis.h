// What is wrong with a sound, not only whether it loads: measured on the
// samples the plug-in loads (its own reader), for kosound-check and the
// studio. Nothing here changes a file or what the plug-in plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/device/sound_device.h"
#include "tools/analysis/finding_kind.h"
#include "tools/common/levels.h"

namespace kosound::analysis {

// How the plug-in plays a slot: looping (engines, guns of vehicles without
// an interval, alarms), once (one-time sounds), whether an engine's rate
// follows the engine formula, and whether a loop is a gun's (a shot a turn,
// or a burst: the quiet between its shots is its rhythm).
enum class SlotUse { Loops, LoopsAsEngine, LoopsAsGun, Once };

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
  // Silence at the head of a one-time sound (to its first sample above
  // 40 dB under its own peak: -40 dBFS for a sound that peaks at full scale)
  // delays the event by as much: more than a 60 Hz frame and a little
  // (20 ms) is seen against the picture. Against its own peak, so that a
  // gain, which moves no onset, never makes a sound start later.
  static constexpr double kHeadSilenceMs = 20.0;
  static constexpr double kHeadLevel = 0.01;  // -40 dB, of the sound's peak
  // The level across a loop's turn, as a listener hears it: the RMS of
  // 50 ms windows (a short-term level), those of its last and first 300 ms
  // (a quarter of a loop shorter than 1.2 s) against the loop's own quiet
  // moments: the 10th percentile of the windows of its middle, clear of the
  // turn and within its middle half (of every window outside the turn where
  // that leaves fewer than 4). A turn more than 10 dB below them, half as
  // loud, is a gap heard at every turn: a loop faded out at its end and in
  // at its start, whose samples either side of the seam still meet, or one
  // recorded as a fly-by, swelling and fading once, which swings at every
  // turn. A loop whose own middle has pauses as quiet (a pulse) has none,
  // nor one whose turn is silence (below -90 dBFS: a pause it makes, a
  // horn that sounds and rests); the turn is then heard in its other
  // windows. Measured for a loop of 8 windows (400 ms) or more; a gun's
  // loop of less than 22 (1.1 s) is a shot or two, whose quiet tail is the
  // pause between shots: its turn is measured, not found to dip.
  static constexpr std::size_t kGunDipWindows = 22;
  static constexpr double kLevelWindowMs = 50.0;
  static constexpr double kTurnMs = 300.0;
  static constexpr double kSeamDipDb = 10.0;
  static constexpr std::size_t kSeamDipWindows = 8;
  static constexpr std::size_t kSeamDipMiddleWindows = 4;
  static constexpr double kPauseDbfs = -90.0;
  // Flat tops: crests a clip flattened below full scale (at full scale its
  // samples are counted as clipping), found whatever gain, fade or filter
  // an editor applied since. A run is two or more samples (three where the
  // sound's steps are coarse: 8 bits round a slow crest to equal samples)
  // level within a few of the sound's steps (see below), or three or more
  // on a line tilted no more than a high-pass filter tilts a flat top (up
  // to 20 Hz, of two poles: 2 pi 20 sqrt 2 of its level a second), at a
  // crest of half the peak or more. It is met and left by a step of at
  // least 0.5 % of the sound's peak (or two of its steps) and at most 1.5
  // times the peak (a square wave's flats, entered by a jump across the
  // whole wave, are its shape, not a clip). It is a clip's where the wave
  // comes in steeply (the step into it, or the one before, half the
  // steepest the wave makes within 8 frames of it) and either does not slow
  // into it, or is cut off by it (see kPeakCut); or where, however gently
  // the wave comes, the run is level for longer than a crest rounding over
  // on the wave's bend would be. A tone's crest that falls between two
  // samples, approached by steps that shrink into it, is none. A
  // recording's crests are rounded, and such runs are rare and scattered;
  // a clip piles them up at one level: 8 or more within 10 % below one
  // level, more than twice as many as in the 10 % below that, and at least
  // 2 % of the crests that reach so high (25 % where the sound's steps are
  // coarse, whose rounding leaves more level; and for two tilted samples).
  // Against the sound's own peak and the wave's own steps, not fractions of
  // full scale, so that a gain moves no run in or out.
  static constexpr double kFlatTopLevel = 0.9;
  static constexpr double kFlatTopLowest = 0.5;
  static constexpr double kFlatTopStep = 0.005;
  static constexpr double kFlatTopSteepest = 1.5;
  static constexpr double kFlatTopAbrupt = 0.5;
  static constexpr double kFlatTopTiltPerSecond = 178.0;
  static constexpr double kFlatTopShare = 0.02;
  static constexpr double kFlatTopShareCoarse = 0.25;
  static constexpr std::uint64_t kFlatTops = 8;
  // A flat top lowered by an editor is requantised with dither (sox's by
  // default: triangular, one step each way) and rounding: its samples stand
  // within a few steps of each other, no longer equal. A run is samples
  // within 3 of the sound's steps (1 where they are coarse: 8 bits, 256
  // times coarser, or a sound whose every sample is a multiple of a coarser
  // step) of each other, so that a clipped sound turned down is found as
  // before it.
  static constexpr double kFlatTopSteps16 = 3.0;
  static constexpr double kFlatTopSteps8 = 2.0;
  // Samples at the sound's own peak, clipped and turned down since: a clip
  // that touched full scale a sample at a time leaves no run, but its
  // samples stand at one level and the wave meets them as a cut: the
  // parabola of its three samples before them, or of its three after, goes
  // beyond them by 0.4 of its own step there (a tone of ten samples a cycle
  // or more rounds over within a third of it). Such samples within a
  // dither's reach of a sign's peak (two steps each way, or the tolerance
  // above), 8 or more, at least a quarter of those there, where the level
  // there that holds most holds 4 or more, three times as many as the
  // levels just below on average and more than chance would pile there,
  // are clipping: a recording's loudest samples thin out towards its peak;
  // a clip piles them up at it.
  static constexpr double kPeakCut = 0.4;
  static constexpr double kPeakPileUp = 3.0;
  // A sound whose peak spans fewer of its own steps than this (an 8-bit
  // file turned down by 14.5 dB) is too coarse to tell a clip from its
  // steps, or a tone's crest from a cut: its flat tops are not looked for.
  static constexpr double kFewestLevels = 24.0;
  // Samples held in runs of N (a sound made at a lower rate and doubled, or
  // tripled, to this one): at one phase of N, at least 64 changes of value
  // and no more than 5 % of them inside a run. Its images above half the
  // lower rate are heard as a harshness, and its runs are no flat tops.
  static constexpr std::size_t kHeldMost = 8;
  static constexpr std::uint64_t kHeldChanges = 64;
  static constexpr double kHeldInside = 0.05;
  // A one-time sound's first sample is a step out of silence: above 2 % of
  // full scale (-34 dBFS), and twice the sound's own steps in its first
  // 10 ms, it is a click at every event (a trim at a loud sample leaves
  // steps of 0.03 and more); a short fade-in mends it.
  static constexpr double kHardStart = 0.02;
  static constexpr double kHardStartRatio = 2.0;
  // A one-time sound's end is a step into silence the same way: its last
  // sample above 2 % of full scale and twice its steps in its last 10 ms (it
  // ends on a held value, or cut off), or its last millisecond louder than
  // 10 % of full scale (-20 dBFS: cut off while loud, whatever its last
  // sample). A 5 ms fade-out mends it.
  static constexpr double kHardEndLevel = 0.1;
  static constexpr double kHardEndMs = 1.0;
  // A sound shorter than the loudness meter's window (400 ms) is measured as
  // it plays: a loop looped for 3 s, a one-time sound over its own length
  // (its energy in the window spread over its length), a timed gun's shot
  // at its interval for 3 s. The window's momentary maximum would put a
  // 40 ms shot 10 dB under what a listener hears.
  static constexpr double kLoudnessWindowSeconds = 0.4;
  static constexpr double kLoudnessPlayedSeconds = 3.0;
  // A sound quieter than the bank whose peak leaves no gain (less than a
  // tenth of a decibel) is told what would help instead: for one whose
  // energy is mostly (half or more) below 40 Hz, where the ear hears little
  // and the peak is made, a high-pass first.
  static constexpr double kLeastGainDb = 0.1;
  static constexpr double kLowHz = 40.0;
  static constexpr double kLowShare = 0.5;
  // Loudness by EBU R128 from this rate up: its K-weighting (a shelf near
  // 1.5 kHz, a high-pass near 38 Hz) means nothing where those stand near or
  // past half the rate (below it, libebur128 gives figures such as
  // +1276 LUFS); such a sound's level is its RMS.
  static constexpr std::uint32_t kLoudnessLowestRate = 8000;
  // A mend's gain brings a sound to the bank's median level, but never its
  // peak above -1 dBFS: the headroom a later resampler or mix needs.
  static constexpr double kMendPeakDbfs = -1.0;
};

// How a sound's loudness was measured (see Thresholds).
enum class LoudnessMethod { None, Integrated, MomentaryMax, Looped, OwnLength, AtInterval };

struct SoundAnalysis {
  double seconds = 0.0;
  std::uint32_t rate = 0;
  double peakDbfs = tools::kSilentDbfs;
  std::uint64_t extremeSamples = 0;
  std::uint64_t notNumbers = 0;   // float samples NaN, infinite or past kFloatSampleMost (measured as 0)
  std::uint64_t flatTops = 0;     // runs of equal samples near the peak (see Thresholds)
  std::uint64_t peakSamples = 0;  // samples piled up at its own peak below full scale, each cut off
  // The resolution its samples use: 8 for 8 bits, or for an 8-bit recording
  // stored as 16 (every sample a multiple of 256); and its peak in those steps.
  unsigned stepBits = 16, storedBits = 16;
  std::uint32_t peakSteps = 0;
  bool tooCoarse() const { return peakSteps > 0 && peakSteps < Thresholds::kFewestLevels; }
  double dcOffset = 0.0;               // the mean, of full scale
  double highest = 0.0, lowest = 0.0;  // its greatest and least samples, of full scale
  double rmsDbfs = tools::kSilentDbfs;
  bool loudnessMeasured = false;  // by EBU R128 (libebur128)
  bool integrated = false;        // integrated loudness (of the file, or of it as it plays)
  double loudnessLufs = tools::kSilentDbfs;
  LoudnessMethod loudnessMethod = LoudnessMethod::None;
  std::uint32_t intervalMs = 0;  // AtInterval: the gun's
  // Samples held in runs of holdFactor (1: none), made at heldRate.
  std::size_t holdFactor = 1;
  std::uint32_t heldRate = 0;
  double lowShare = 0.0;  // of its energy below Thresholds::kLowHz
  // Loops: the jump at the seam and the usual step, of full scale; the
  // level across the turn against the loop's quiet level (measured for a
  // loop long enough), and how long it stays more than kSeamDipDb below it.
  bool loops = false;
  double seamJump = 0.0, usualStep = 0.0;
  bool turnMeasured = false;
  double turnDbfs = tools::kSilentDbfs, quietDbfs = tools::kSilentDbfs, turnDipMs = 0.0;
  double turnDip() const { return turnMeasured ? quietDbfs - turnDbfs : 0.0; }
  bool turnIsRhythm = false;  // a gun's short loop: the quiet at its turn is between shots
  // Once: the silence at the head, and the step out of silence it starts with.
  bool once = false;
  double headSilenceMs = 0.0;
  double firstStep = 0.0, headStep = 0.0;  // of full scale; headStep: the usual step of its first 10 ms
  // ... and the step into silence it ends with, the usual step of its last
  // 10 ms and the peak of its last millisecond.
  double lastStep = 0.0, endStep = 0.0, endPeak = 0.0;
  std::size_t headFrames = 0;  // frames before its first heard one
  // A timed gun whose shot outlasts its interval: the next shot restarts it
  // at cutFrame, the step from where it stands there to its first sample,
  // its usual step in the 10 ms before, and the peak of its last millisecond.
  bool shotCut = false;
  std::size_t cutFrame = 0;
  double cutStep = 0.0, cutUsual = 0.0, cutPeak = 0.0;
  // Engines: the rates the engine formula plays the file at (power 0 to 1).
  bool engine = false;
  std::uint32_t lowestRate = 0, highestRate = 0, ownRate = 0;

  // The level the bank's spread is taken on: loudness where measured, else RMS.
  double level() const { return loudnessMeasured ? loudnessLufs : rmsDbfs; }
  bool silent() const { return tools::silentLevel(peakDbfs); }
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

// intervalMs: a gun that fires single shots at this interval (0: it loops).
SoundAnalysis analyseSound(const WaveFormat& format, const std::uint8_t* bytes, std::uint32_t length, SlotUse use,
                           std::uint32_t intervalMs = 0);

// The loudness method in words, after the figure: "integrated", "momentary
// max", "looped", "over its 42 ms", "at its 100 ms interval".
std::string loudnessMethodWords(const SoundAnalysis& a);
// The same for the JSON's "loudnessKind".
const char* loudnessKindName(const SoundAnalysis& a);

// The short-term level across a loop's turn (see Thresholds): the levels of
// its last windows and of its first, in time order, and its quiet level;
// not measured for a loop too short.
struct TurnLevels {
  bool measured = false;
  std::vector<double> end, start;  // dBFS
  double quietDbfs = tools::kSilentDbfs;
};
TurnLevels turnLevels(const WaveFormat& format, const SampleView& samples);

// A finding about one sound: its kind (finding_kind.h), a sentence a
// sound-pack maker acts on, the figures it rests on, and whether
// kosound-check --mend can mend it.
struct SoundIssue {
  FindingKind kind;
  std::string text;
  std::vector<std::pair<const char*, double>> figures;
  bool mendable = false;
};

// The findings about one sound; the bank's median level decides the spread.
std::vector<SoundIssue> soundIssues(const SoundAnalysis& a, double bankMedianLevel);
// The same, each a line that names the file.
std::vector<std::string> soundFindings(const std::string& file, const SoundAnalysis& a, double bankMedianLevel);

}  // namespace kosound::analysis
