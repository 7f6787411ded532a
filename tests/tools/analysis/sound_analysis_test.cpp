// What kosound-check says about a sound itself: small fixtures that show
// each finding and its absence, through the analysis and through the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/check/check.h"
#include "tools/analysis/sound_analysis.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

// 16-bit mono samples of f(i).
template <typename F>
Bytes pcm16(std::size_t frames, F f) {
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, 32767.0 * f(i)))));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

const WaveFormat kMono16{kFormatPcm, 1, 22050, 44100, 2, 16, 0};
const WaveFormat kMono8{kFormatPcm, 1, 22050, 22050, 1, 8, 0};

analysis::SoundAnalysis analyse(const WaveFormat& f, const Bytes& b, analysis::SlotUse use,
                                std::uint32_t intervalMs = 0) {
  return analysis::analyseSound(f, b.data(), static_cast<std::uint32_t>(b.size()), use, intervalMs);
}

bool finds(const analysis::SoundAnalysis& a, const std::string& words, double median = -20.0) {
  for (const std::string& f : analysis::soundFindings("sound/x.wav", a, median))
    if (f.find(words) != std::string::npos) return true;
  return false;
}

double sine(std::size_t i, double hz, double rate = 22050, double amplitude = 0.5) {
  return amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
}

// A 16-bit mono fixture, how the bank plays it, and whether the words of a
// finding are said about it (against its own level as the bank's median).
struct FindingCase {
  const char* name;
  const Bytes& samples;
  analysis::SlotUse use;
  const char* finding;
  bool expected;
};
void expectFindings(std::initializer_list<FindingCase> cases) {
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const analysis::SoundAnalysis a = analyse(kMono16, c.samples, c.use);
    EXPECT_EQ(finds(a, c.finding, a.level()), c.expected) << c.finding;
  }
}

TEST(SoundAnalysis, EachFindingWhereItIsAndNotWhereItIsNot) {
  using analysis::SlotUse;
  struct Case {
    const char* name;
    WaveFormat format;
    Bytes samples;
    SlotUse use;
    const char* finding;  // words of the finding it must give
    bool expected;
  };
  // 441 Hz at 22050 Hz: 50 samples a cycle.
  const Case cases[] = {
      {"a loop of whole cycles", kMono16, pcm16(22050, [](std::size_t i) { return sine(i, 441); }), SlotUse::Loops,
       "clicks where it loops", false},
      {"the same cut at a crest", kMono16, pcm16(22050 - 12, [](std::size_t i) { return sine(i, 441); }),
       SlotUse::Loops, "clicks where it loops", true},
      {"a loop that starts out of silence", kMono16,
       pcm16(22050, [](std::size_t i) { return i < 11025 ? 0.4 * (i % 50 < 25 ? 1 : -1) : 0.0; }), SlotUse::Loops,
       "out of silence", true},
      {"80 ms of silence at the head", kMono16,
       pcm16(22050, [](std::size_t i) { return i < 1764 ? 0.0 : sine(i, 441); }), SlotUse::Once, "starts 80 ms late",
       true},
      {"a sound that starts at once", kMono16, pcm16(22050, [](std::size_t i) { return sine(i, 441); }), SlotUse::Once,
       "late", false},
      {"a DC offset of 0.05", kMono16, pcm16(22050, [](std::size_t i) { return 0.05 + sine(i, 441, 22050, 0.3); }),
       SlotUse::Once, "DC offset of +0.050", true},
      {"no DC offset", kMono16, pcm16(22050, [](std::size_t i) { return sine(i, 441); }), SlotUse::Once, "DC offset",
       false},
      {"clipped at full scale", kMono16, pcm16(22050, [](std::size_t i) { return 1.6 * std::sin(i / 7.0); }),
       SlotUse::Once, "samples at full scale", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const analysis::SoundAnalysis a = analyse(c.format, c.samples, c.use);
    EXPECT_EQ(finds(a, c.finding, a.level()), c.expected) << c.finding;
  }
}

// What a listener hears that the samples either side of a seam do not show:
// a loop that fades out and in at its turn, crests flattened below full
// scale, a one-time sound that starts on a loud sample.
TEST(SoundAnalysis, FindingsAListenerWouldMake) {
  using analysis::SlotUse;
  // 3 s of a 441 Hz tone at 0.5, steady, or faded over its last and first
  // 150 ms; pulsing (0.2 s on, 0.2 s off) the same way.
  auto fade = [](std::size_t i, std::size_t n, std::size_t k) {
    return std::min({1.0, static_cast<double>(i) / k, static_cast<double>(n - 1 - i) / k});
  };
  const std::size_t n = 3 * 22050, k = 3307;
  const Bytes steady = pcm16(n, [](std::size_t i) { return sine(i, 441); });
  const Bytes tapered = pcm16(n, [&](std::size_t i) { return sine(i, 441) * fade(i, n, k); });
  const Bytes pulsing = pcm16(n, [](std::size_t i) { return (i / 4410) % 2 ? 0.0 : sine(i, 441); });
  // Clipped at 0.7 (a sine of 0.99 flattened there), a square of 0.7, and
  // the clean sine: only the first has flat tops.
  const Bytes clipped =
      pcm16(22050, [](std::size_t i) { return std::fmax(-0.7, std::fmin(0.7, sine(i, 441, 22050, 0.99))); });
  const Bytes square = pcm16(22050, [](std::size_t i) { return i % 50 < 25 ? 0.7 : -0.7; });
  const Bytes clean = pcm16(22050, [](std::size_t i) { return sine(i, 441, 22050, 0.7); });
  // A sound cut at a crest, the same from zero, a noise that moves as much
  // as its first step.
  const Bytes crest = pcm16(22050, [](std::size_t i) { return sine(i + 12, 441); });
  const Bytes noise = pcm16(22050, [](std::size_t i) { return ((i * 7919) % 97) / 97.0 * 0.6 - 0.3 + 0.05; });
  expectFindings({
      {"a loop faded out and in", tapered, SlotUse::Loops, "dips", true},
      {"the same loop steady", steady, SlotUse::Loops, "dips", false},
      {"a loop that pulses, and ends in a pause", pulsing, SlotUse::Loops, "dips", false},
      {"clipped, then turned down", clipped, SlotUse::Once, "flat tops at its peak", true},
      {"a square wave", square, SlotUse::Once, "flat tops", false},
      {"a clean sine", clean, SlotUse::Once, "flat tops", false},
      {"cut at a crest", crest, SlotUse::Once, "starts hard: its first sample is a step of 0.499", true},
      {"from zero", steady, SlotUse::Once, "starts hard", false},
      {"a noise as steep as its first step", noise, SlotUse::Once, "starts hard", false},
  });
  // The dip's figures: the turn's windows against the loop's quiet level.
  const analysis::SoundAnalysis dip = analyse(kMono16, tapered, SlotUse::Loops);
  ASSERT_TRUE(dip.turnMeasured);
  EXPECT_NEAR(dip.quietDbfs, -9.03, 0.1) << "the RMS of a sine of 0.5";
  // The first window at each end holds a third of the fade, a ramp from 0
  // to 1/3: its RMS 1/(3 sqrt 3) of the tone's, 14.3 dB below; the next
  // window is within 10 dB.
  EXPECT_NEAR(dip.turnDbfs, -23.3, 0.2);
  EXPECT_EQ(dip.turnDipMs, 100.0) << "one window at each end";
}

// A loop's level at its turn against its own middle, at any length: one
// recorded as a fly-by (swelling from -31 dBFS to -13 and fading again over
// 10.5 s, its quietest moments at its ends) swings at every turn; a horn of
// 1.04 s whose last 300 ms trail off 25 dB gaps at every turn; a horn that
// sounds and rests in silence pulses, as a steady loop of a second holds;
// a gun's shot whose tail decays is its rhythm, measured and not a dip.
TEST(SoundAnalysis, ALoopsSwingAndGapsAreFoundAtAnyLength) {
  using analysis::SlotUse;
  std::uint32_t seed = 99;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1u << 24) * 2.0 - 1.0;
  };
  const std::size_t flyBy = 22050 * 105 / 10;
  const Bytes swelling = pcm16(flyBy, [&](std::size_t i) {
    const double t = static_cast<double>(i) / flyBy;  // 0 to 1
    const double db = -31.0 + 18.0 * std::sin(M_PI * t);
    return std::pow(10.0, db / 20.0) * 1.7 * noise();
  });
  const std::size_t horn = 22050 * 104 / 100, tail = 22050 * 3 / 10;
  const Bytes trailing = pcm16(horn, [&](std::size_t i) { return i < horn - tail ? sine(i, 441) : 0.009 * noise(); });
  const Bytes resting = pcm16(22050, [&](std::size_t i) { return i < 22050 * 3 / 4 ? sine(i, 441) : 0.0; });
  const Bytes steady = pcm16(22050, [](std::size_t i) { return sine(i, 441); });
  const Bytes shot =
      pcm16(22050 * 8 / 10, [&](std::size_t i) { return 0.9 * noise() * std::exp(-static_cast<double>(i) / 2000.0); });
  struct Case {
    const char* name;
    const Bytes& samples;
    SlotUse use;
    bool dips;
  };
  const Case cases[] = {
      {"a fly-by", swelling, SlotUse::LoopsAsEngine, true},
      {"a horn trailing off", trailing, SlotUse::Loops, true},
      {"a horn that rests in silence", resting, SlotUse::Loops, false},
      {"a steady loop of a second", steady, SlotUse::Loops, false},
      {"a gun's shot", shot, SlotUse::LoopsAsGun, false},
      {"the same shot as an alarm", shot, SlotUse::Loops, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const analysis::SoundAnalysis a = analyse(kMono16, c.samples, c.use);
    EXPECT_TRUE(a.turnMeasured);
    EXPECT_EQ(finds(a, "dips", a.level()), c.dips) << "turn " << a.turnDbfs << " dBFS, quiet " << a.quietDbfs;
  }
}

// Findings a listener makes that equal samples alone do not show: a crest
// clipped and then lowered with dither is still a flat top; samples held in
// pairs are a doubled sound, not flat tops; a one-time sound cut off while
// loud, or on a held value, ends hard.
TEST(SoundAnalysis, WhatAnEditorLeftIsHeardAsSuch) {
  using analysis::SlotUse;
  // Clipped at 0.7, then lowered 9 dB with sox's dither (one step each way).
  std::uint32_t seed = 7;
  auto dither = [&] {
    seed = seed * 1664525u + 1013904223u;
    const double a = (seed >> 8) / double(1u << 24);
    seed = seed * 1664525u + 1013904223u;
    return (a + (seed >> 8) / double(1u << 24) - 1.0) / 32768.0;
  };
  const Bytes lowered = pcm16(22050, [&](std::size_t i) {
    return std::pow(10.0, -9.0 / 20) * std::fmax(-0.7, std::fmin(0.7, sine(i, 441, 22050, 0.99))) + dither();
  });
  // A tone of varied crests made at 11025 Hz and each sample held twice.
  const Bytes doubled = pcm16(22050, [](std::size_t i) {
    const std::size_t k = i / 2;
    return 0.3 * std::sin(k / 3.0) + 0.2 * std::sin(k / 7.3) + 0.1 * std::sin(k / 1.7);
  });
  const Bytes square = pcm16(22050, [](std::size_t i) { return i % 50 < 25 ? 0.7 : -0.7; });
  // Cut off in the middle of a loud tone; stopping on a held value; faded.
  const std::size_t n = 4410;
  const Bytes cut = pcm16(n, [](std::size_t i) { return sine(i + 3, 441); });
  const Bytes whole = pcm16(4400, [](std::size_t i) { return sine(i, 441); });  // ends a step before zero
  const Bytes held =
      pcm16(n, [&](std::size_t i) { return i < n - 200 ? sine(i, 441, 22050, 0.3) * (n - 200 - i) / n : 0.05; });
  const Bytes faded = pcm16(n, [&](std::size_t i) { return sine(i + 3, 441) * std::fmin(1.0, (n - 1 - i) / 110.0); });
  expectFindings({
      {"clipped, lowered with dither", lowered, SlotUse::Once, "flat tops at its peak", true},
      {"doubled", doubled, SlotUse::Once, "runs of 2, doubled from 11025 Hz: its images above 5.5 kHz", true},
      {"doubled: no flat tops", doubled, SlotUse::Once, "flat tops", false},
      {"a square: not doubled", square, SlotUse::Loops, "runs of", false},
      {"a sine: not doubled", cut, SlotUse::Once, "runs of", false},
      {"cut off at a crest", cut, SlotUse::Once, "ends hard: its last sample is a step of 0.499", true},
      {"cut off while loud", whole, SlotUse::Once, "ends hard: it is cut off while loud, 0.50 of full scale", true},
      {"stops on a held value", held, SlotUse::Once, "ends hard: its last sample is a step of 0.050", true},
      {"faded out", faded, SlotUse::Once, "ends hard", false},
      {"a loop ends where it starts again", cut, SlotUse::Loops, "ends hard", false},
  });
  const analysis::SoundAnalysis d = analyse(kMono16, doubled, SlotUse::Once);
  EXPECT_EQ(d.holdFactor, 2u);
  EXPECT_EQ(d.heldRate, 11025u);
}

// A sound shorter than the meter's window measured as it plays: a tone's
// loudness whatever its length, looped or over its own length; a timed
// gun's shot at its interval, as much quieter as the pause between shots.
TEST(SoundAnalysis, AShortSoundIsAsLoudAsItPlays) {
  if (!analysis::loudnessByR128()) GTEST_SKIP() << "no loudness meter in this build";
  using analysis::SlotUse;
  const Bytes longTone = pcm16(2 * 22050, [](std::size_t i) { return sine(i, 1000, 22050, 0.5); });
  // 44 ms of whole cycles: 44 periods of 1 kHz at 22050 Hz is 970.2 frames.
  const Bytes shortTone = pcm16(970, [](std::size_t i) { return sine(i, 1000, 22050, 0.5); });
  const double reference = analyse(kMono16, longTone, SlotUse::Once).loudnessLufs;
  const analysis::SoundAnalysis looped = analyse(kMono16, shortTone, SlotUse::Loops);
  const analysis::SoundAnalysis once = analyse(kMono16, shortTone, SlotUse::Once);
  const analysis::SoundAnalysis timed = analyse(kMono16, shortTone, SlotUse::Loops, 176);
  EXPECT_EQ(looped.loudnessMethod, analysis::LoudnessMethod::Looped);
  EXPECT_NEAR(looped.loudnessLufs, reference, 0.2);
  EXPECT_EQ(once.loudnessMethod, analysis::LoudnessMethod::OwnLength);
  EXPECT_NEAR(once.loudnessLufs, reference, 0.5) << "the filter's tail is a little of it";
  EXPECT_EQ(timed.loudnessMethod, analysis::LoudnessMethod::AtInterval);
  EXPECT_NEAR(timed.loudnessLufs, reference + 10 * std::log10(44.0 / 176.0), 0.3) << "a quarter of the time";
  EXPECT_NE(analysis::measuredLine(once).find("LUFS over its 44 ms"), std::string::npos)
      << analysis::measuredLine(once);
  EXPECT_NE(analysis::measuredLine(timed).find("LUFS at its 176 ms interval"), std::string::npos);
}

// The loudest 400 ms of a sound under a second is found wherever it lies,
// its first window too, at every rate: a click whose sound is its first
// 400 ms reads the same at 11025 Hz (whose 100 ms the meter rounds to 1103
// frames) as at 22050 and 44100.
TEST(SoundAnalysis, TheMomentaryMaximumTakesTheFirstWindowAtEveryRate) {
  if (!analysis::loudnessByR128()) GTEST_SKIP() << "no loudness meter in this build";
  std::vector<double> figures;
  for (const std::uint32_t rate : {44100u, 22050u, 11025u}) {
    SCOPED_TRACE(rate);
    const auto sounding = static_cast<std::size_t>(0.4 * rate);
    const Bytes click = pcm16(static_cast<std::size_t>(0.8 * rate),
                              [&](std::size_t i) { return i < sounding ? sine(i, 440, rate, 0.5) : 0.0; });
    const WaveFormat f{kFormatPcm, 1, rate, 2 * rate, 2, 16, 0};
    const analysis::SoundAnalysis a = analyse(f, click, analysis::SlotUse::Once);
    EXPECT_EQ(a.loudnessMethod, analysis::LoudnessMethod::MomentaryMax);
    figures.push_back(a.loudnessLufs);
  }
  // The K-weighting at 11025 Hz is a little off the others' (0.13 dB here);
  // a window missed would be a quarter of it silence, 1.2 dB down.
  EXPECT_NEAR(figures[1], figures[0], 0.1);
  EXPECT_NEAR(figures[2], figures[0], 0.3) << "the first window missed at 11025 Hz";
}

// A mono file plays on both channels: it reads as loud as the stereo file
// it was mixed down from (a tone alike on both channels), as it sounds, for
// each way a sound is measured.
TEST(SoundAnalysis, AMonoFileReadsAsLoudAsItsStereoOriginal) {
  if (!analysis::loudnessByR128()) GTEST_SKIP() << "no loudness meter in this build";
  const WaveFormat stereo16{kFormatPcm, 2, 22050, 88200, 4, 16, 0};
  for (const std::size_t frames : {std::size_t{22050 * 2}, std::size_t{22050 / 2}, std::size_t{970}}) {
    SCOPED_TRACE(frames);
    const Bytes mono = pcm16(frames, [](std::size_t i) { return sine(i, 1000, 22050, 0.5); });
    Bytes both;
    for (std::size_t i = 0; i + 1 < mono.size(); i += 2)
      both.insert(both.end(), {mono[i], mono[i + 1], mono[i], mono[i + 1]});
    const analysis::SoundAnalysis m = analyse(kMono16, mono, analysis::SlotUse::Once);
    const analysis::SoundAnalysis st = analyse(stereo16, both, analysis::SlotUse::Once);
    EXPECT_EQ(m.loudnessMethod, st.loudnessMethod);
    EXPECT_NEAR(m.loudnessLufs, st.loudnessLufs, 0.05) << "a mono file read 3 dB under what it plays";
  }
}

// Samples held in pairs in each channel, the left from even samples and the
// right from odd ones (as a real game's stereo file holds them): found as
// held, as when both hold in step, and not counted as flat tops.
TEST(SoundAnalysis, SamplesHeldAtAnotherPhaseInEachChannelAreFoundAsHeld) {
  const WaveFormat stereo16{kFormatPcm, 2, 22050, 88200, 4, 16, 0};
  for (const std::size_t rightPhase : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(rightPhase);
    Bytes b;
    auto put = [&](double v) {
      const auto x = static_cast<std::int16_t>(std::lround(32767.0 * v));
      b.push_back(static_cast<std::uint8_t>(x & 0xFF));
      b.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
    };
    for (std::size_t k = 0; k < 22050; ++k) {
      const std::size_t left = k / 2 * 2, right = k < rightPhase ? 0 : (k - rightPhase) / 2 * 2 + rightPhase;
      put(sine(left, 441, 22050, 0.5));
      put(sine(right, 441, 22050, 0.5));
    }
    const analysis::SoundAnalysis a = analyse(stereo16, b, analysis::SlotUse::Loops);
    EXPECT_EQ(a.holdFactor, 2u);
    EXPECT_EQ(a.flatTops, 0u) << "the held pairs are no flattened crests";
    EXPECT_TRUE(finds(a, "doubled", a.level()));
  }
}

// A gain the peak stops is no advice: what would help is said instead.
TEST(SoundAnalysis, NoGainOfZeroIsAdvised) {
  // Quiet to the ear, its peak near full scale: a rumble at 25 Hz under a
  // soft tone, and the soft tone with one loud click.
  const Bytes rumble =
      pcm16(2 * 22050, [](std::size_t i) { return sine(i, 25, 22050, 0.9) + sine(i, 1000, 22050, 0.01); });
  const Bytes click = pcm16(2 * 22050, [](std::size_t i) { return i == 500 ? 0.9 : sine(i, 1000, 22050, 0.01); });
  for (const Bytes* b : {&rumble, &click}) {
    const analysis::SoundAnalysis a = analyse(kMono16, *b, analysis::SlotUse::Once);
    const std::vector<analysis::SoundIssue> issues = analysis::soundIssues(a, a.level() + 20.0);
    const auto loudness = std::find_if(issues.begin(), issues.end(), [](const analysis::SoundIssue& i) {
      return i.kind == analysis::FindingKind::Loudness;
    });
    ASSERT_NE(loudness, issues.end());
    EXPECT_FALSE(loudness->mendable);
    EXPECT_EQ(loudness->text.find("gain of"), std::string::npos) << loudness->text;
    EXPECT_NE(loudness->text.find("leaves no room for a gain"), std::string::npos) << loudness->text;
    EXPECT_EQ(loudness->text.find("highpass 40") != std::string::npos, b == &rumble) << loudness->text;
  }
}

TEST(SoundAnalysis, ExtremeSamplesAreCountedExactly) {
  // An 8-bit file: 0 and 255 are the extremes, 1 and 254 are not.
  Bytes b(1000, 128);
  for (int i = 0; i < 7; ++i) b[static_cast<std::size_t>(100 + i)] = 255;
  for (int i = 0; i < 5; ++i) b[static_cast<std::size_t>(300 + i)] = 0;
  b[500] = 254;
  b[501] = 1;
  const analysis::SoundAnalysis a = analyse(kMono8, b, analysis::SlotUse::Once);
  EXPECT_EQ(a.extremeSamples, 12u);
  EXPECT_NEAR(a.peakDbfs, 0.0, 0.1);
  const Bytes sixteen = pcm16(100, [](std::size_t i) { return i < 3 ? 1.0 : i < 5 ? -1.01 : 0.99; });
  EXPECT_EQ(analyse(kMono16, sixteen, analysis::SlotUse::Once).extremeSamples, 5u);
}

TEST(SoundAnalysis, LoudnessSpreadAgainstTheBanksMedian) {
  const Bytes loud = pcm16(22050 * 2, [](std::size_t i) { return sine(i, 1000, 22050, 0.5); });
  const Bytes quiet = pcm16(22050 * 2, [](std::size_t i) { return sine(i, 1000, 22050, 0.05); });
  const analysis::SoundAnalysis a = analyse(kMono16, loud, analysis::SlotUse::Once);
  const analysis::SoundAnalysis b = analyse(kMono16, quiet, analysis::SlotUse::Once);
  EXPECT_NEAR(a.level() - b.level(), 20.0, 0.5) << "a tenth of the amplitude is 20 dB less";
  if (analysis::loudnessByR128()) {
    EXPECT_TRUE(a.integrated);
    // A full-scale 1 kHz sine in one channel is -3.01 LUFS by definition;
    // a mono file plays on both channels, so it measures 0.0 as it plays;
    // at 0.5, -6.0.
    EXPECT_NEAR(a.loudnessLufs, -6.0, 0.3);
  }
  EXPECT_TRUE(finds(b, "quieter than the bank's median", a.level()));
  EXPECT_FALSE(finds(b, "than the bank's median", b.level() + 5.0));
}

// Samples a stranger's file may hold: every figure stays a number or says
// why it is none, and nothing is read outside the samples.
TEST(SoundAnalysis, FiguresOfOddFilesAreNumbersOrSayWhy) {
  const WaveFormat float32{kFormatIeeeFloat, 1, 22050, 88200, 4, 32, 0};
  auto floats = [](std::vector<float> values) {
    Bytes b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float most = std::numeric_limits<float>::max();
  std::vector<float> loud(2205, 0.25f);
  loud[0] = most;
  loud[2204] = -most;
  // A loop of one frame: no steps to measure, no seam.
  const analysis::SoundAnalysis one =
      analyse(kMono16, pcm16(1, [](std::size_t) { return 0.5; }), analysis::SlotUse::Loops);
  EXPECT_EQ(one.seamJump, 0.0);
  EXPECT_EQ(one.usualStep, 0.0);
  EXPECT_FALSE(finds(one, "clicks where it loops"));

  const analysis::SoundAnalysis broken =
      analyse(float32, floats({0.5f, inf, -inf, nan, 0.25f}), analysis::SlotUse::Loops);
  EXPECT_EQ(broken.notNumbers, 3u);
  EXPECT_EQ(broken.extremeSamples, 0u) << "a sample that is no number is not at full scale";
  EXPECT_NEAR(broken.peakDbfs, -6.02, 0.01);
  EXPECT_TRUE(finds(broken, "3 samples are no numbers (NaN, infinite or past +96 dBFS)"));

  // Samples at the float's own limit are no sound either: measured as
  // silence, so that the DC is the file's, not 10^34.
  const analysis::SoundAnalysis huge = analyse(float32, floats(loud), analysis::SlotUse::Loops);
  for (const double v : {huge.peakDbfs, huge.seamJump, huge.usualStep, huge.rmsDbfs, huge.dcOffset, huge.level()})
    EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_EQ(huge.notNumbers, 2u);
  EXPECT_NEAR(huge.dcOffset, 0.25, 0.001);
  // Far past full scale, yet sound: measured, and its seam found.
  loud[0] = 60000.0f;
  loud[2204] = -60000.0f;
  const analysis::SoundAnalysis loudest = analyse(float32, floats(loud), analysis::SlotUse::Loops);
  EXPECT_EQ(loudest.notNumbers, 0u);
  EXPECT_TRUE(finds(loudest, "clicks where it loops"));

  // Loudness means nothing at rates far below those of recorded sound: the
  // level there is the RMS, whatever libebur128 would say.
  const WaveFormat slow{kFormatPcm, 1, 100, 200, 2, 16, 0};
  const analysis::SoundAnalysis low =
      analyse(slow, pcm16(300, [](std::size_t i) { return sine(i, 10, 100); }), analysis::SlotUse::Once);
  EXPECT_FALSE(low.loudnessMeasured);
  EXPECT_NEAR(low.level(), -9.03, 0.1) << "the RMS of a sine of 0.5";
  const analysis::SoundAnalysis silent =
      analyse(kMono16, pcm16(2205, [](std::size_t) { return 0.0; }), analysis::SlotUse::Once);
  EXPECT_TRUE(silent.silent());
}

TEST(SoundAnalysis, AnEngineSaysTheRatesTheFormulaPlaysItAt) {
  const analysis::SoundAnalysis a =
      analyse(kMono16, pcm16(22050, [](std::size_t i) { return sine(i, 441); }), analysis::SlotUse::LoopsAsEngine);
  EXPECT_TRUE(a.engine);
  EXPECT_EQ(a.lowestRate, 11025u);
  EXPECT_EQ(a.highestRate, 22050u);
}

// Through the tool: findings are warnings, the exit status stays that of
// loading unless --warnings-fail asks for them to fail too; a fault is said
// once a file, naming every slot that plays it (the standard gun's file
// stands in for the three guns whose files are missing; gun 3, which the
// demo configuration fires in single shots, plays it once a shot and has no
// seam), with a kind, the file and the slots a script reads in the JSON.
TEST(SoundAnalysis, TheToolWarnsOnceAFileAndFailsOnlyWhenAsked) {
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  const Bytes clicking =
      pcmWav(PcmSpec{1, 1, 22050, 16}, pcm16(22050 - 12, [](std::size_t i) { return sine(i, 441); }));
  writeBytes(dir.path() / "sound" / "warning.wav", clicking);
  writeBytes(dir.path() / "sound" / "gun.wav", clicking);
  for (const char* missing : {"gun2.wav", "gun3.wav", "gunww2.wav"})
    std::filesystem::remove(dir.path() / "sound" / missing);
  const std::string tool = std::string("'") + KOSOUND_CHECK_PATH + "' --bank '" + dir.path().string() + "'";
  const ToolRun plain = runTool(tool);
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find("  ~ sound/warning.wav (alarm 2: warning): clicks where it loops"), std::string::npos)
      << plain.output;
  const std::string gun = "  ~ sound/gun.wav (guns 1, 2, 4): clicks where it loops";
  EXPECT_NE(plain.output.find(gun), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find(gun), plain.output.rfind(gun)) << "once for the file";
  EXPECT_NE(plain.output.find("    guns 1, 2, 4  sound/gun.wav: peak"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("    gun 3  sound/gun.wav: peak"), std::string::npos) << plain.output;
  EXPECT_EQ(runTool(tool + " --warnings-fail").status, 1);

  const ToolRun json = runTool(tool + " --json");
  const auto parsed = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json.output;
  int gunFindings = 0;
  for (const auto& f : parsed["sounds"]) {
    if (!f["warning"].get<bool>() || f["file"] != "sound/gun.wav" || f["kind"] != "seam-jump") continue;
    ++gunFindings;
    EXPECT_EQ(f["slots"], nlohmann::json({"gun 1", "gun 2", "gun 4"}));
    EXPECT_EQ(f["files"], nlohmann::json({"sound/gun.wav"}));
    EXPECT_GT(f["figures"]["seamJump"].get<double>(), 0.05);
    EXPECT_TRUE(f["mendable"].get<bool>());
  }
  EXPECT_EQ(gunFindings, 1) << json.output;

  // In a pack's CI: only some kinds fail, or every kind but some.
  std::set<std::string> present;
  for (const auto& f : parsed["sounds"])
    if (f["warning"].get<bool>()) present.insert(f["kind"].get<std::string>());
  ASSERT_TRUE(present.count("seam-jump")) << json.output;
  std::string all, allButSeams;
  for (const std::string& k : present) {
    all += (all.empty() ? "" : ",") + k;
    if (k != "seam-jump") allButSeams += (allButSeams.empty() ? "" : ",") + k;
  }
  const struct {
    std::string words;
    int status;
  } runs[] = {
      {"--fail-on seam-jump", 1},
      {"--fail-on not-numbers,dc", present.count("dc") ? 1 : 0},
      {"--ignore " + all, 0},
      {"--ignore " + (allButSeams.empty() ? std::string("dc") : allButSeams), 1},
      {"--warnings-fail --ignore " + all, 0},
      {"--fail-on seam-jump --ignore seam-jump", 2},  // a contradiction, said
      {"--fail-on dc,seam-jump --ignore loudness", 1},
      {"--fail-on seam-jumps", 2},
      {"--ignore", 2},
  };
  for (const auto& r : runs) EXPECT_EQ(runTool(tool + " " + r.words).status, r.status) << r.words;
}

}  // namespace
}  // namespace kosound::testing
