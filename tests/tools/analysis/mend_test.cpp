// kosound-check --mend: its arithmetic against what sox computes on real
// recordings (Debian's game sounds), and the bank's side: each mendable
// finding gone with the file in its own format, the original kept once and
// put back byte for byte, nothing written outside sound/ or through a link,
// and a file that cannot be written left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wave_data.h"
#include "tests/support/faulty_bank.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/check/check.h"
#include "tools/analysis/mend.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGames = KOSOUND_GAME_SOUNDS;

bool haveSox() { return shell("sox --version > /dev/null 2>&1") == 0; }
// -R: sox dithers the same way each run, so that a fixture is the same file
// every time.
int sox(const std::string& words) { return shell("sox -R " + words + " 2> /dev/null"); }
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A file's format and samples, as the plug-in's reader gives them.
struct Read {
  WaveFormat format{};
  std::vector<float> samples;
};
Read readSound(const fs::path& path) {
  Read r;
  WaveData wave;
  if (!wave.readWaveFile(path.string().c_str())) return r;
  r.format = readWaveFormat(wave.formatBlock, wave.formatLength);
  const analysis::SampleView view(r.format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength));
  for (std::size_t i = 0; i < view.samples(); ++i) r.samples.push_back(view.at(i));
  return r;
}

// The steps applied to a file, written as the mend writes it.
Read mended(const fs::path& in, const analysis::MendSteps& steps, const fs::path& out) {
  WaveData wave;
  if (!wave.readWaveFile(in.string().c_str())) return {};
  const WaveFormat format = readWaveFormat(wave.formatBlock, wave.formatLength);
  const analysis::SampleView view(format, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength));
  std::string reason;
  if (analysis::writeMendedWave(out.string(), format, analysis::MendedSound(view, steps), reason) < 0) {
    ADD_FAILURE() << reason;
    return {};
  }
  return readSound(out);
}

check::CheckReport quietCheck(const fs::path& bank) {
  check::CheckOptions options;
  options.bank = bank.string();
  tools::SilencedStdout quiet;
  return check::runCheck(options);
}
analysis::MendReport quietMend(const fs::path& bank, const std::vector<std::string>& files = {},
                               const std::string& kind = {}) {
  check::CheckOptions options;
  options.bank = bank.string();
  tools::SilencedStdout quiet;
  return analysis::mendBank(check::mendOptions(options), files, analysis::kindNamed(kind));
}

bool finds(const check::CheckReport& report, const std::string& file, const std::string& kind) {
  for (const analysis::SoundFinding* f : report.measures.findings())
    if (f->file == file && analysis::kindName(f->kind) == kind) return true;
  return false;
}

// A gain, a trim and a fade-in on real recordings, sample for sample
// against sox's own (no dither, so that sox rounds as a plain gain does).
TEST(MendArithmetic, AgreesWithSoxOnRealRecordings) {
  const fs::path explosion = kGames / "alienblaster/sound/explosion.wav",
                 alarm = kGames / "alienblaster/sound/alarm.wav";
  if (!fs::exists(explosion) || !fs::exists(alarm)) GTEST_SKIP() << "scripts/install-deps recordings";
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  ScopedWorkDir dir;
  struct Case {
    const char* name;
    fs::path file;
    analysis::MendSteps steps;
    std::string effect;  // sox's
    double tolerance;    // of full scale
  };
  analysis::MendSteps gain, trim, fade, both;
  gain.gain = std::pow(10.0, -7.5 / 20);
  trim.trimFrames = 2205;
  fade.fadeInFrames = 110;  // 5 ms at 22050 Hz
  both.gain = std::pow(10.0, -3.0 / 20);
  both.trimFrames = 1000;
  const double lsb = 1.0 / 32768;
  const Case cases[] = {
      {"a gain of -7.5 dB", explosion, gain, "vol -7.5dB", lsb},
      {"2205 frames trimmed", alarm, trim, "trim 2205s", 0.0},
      // sox's half-sine fade is the raised cosine, one frame later: the two
      // differ by at most the steepest step of the fade on the loudest sample.
      {"a fade-in of 110 frames", explosion, fade, "fade h 110s", 0.03},
      {"a gain, then a trim", alarm, both, "vol -3dB trim 1000s", lsb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ours = dir.path() / "ours.wav", theirs = dir.path() / "sox.wav";
    ASSERT_EQ(sox("-D " + quoted(c.file) + " " + quoted(theirs) + " " + c.effect), 0);
    const Read a = mended(c.file, c.steps, ours), b = readSound(theirs);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_EQ(a.format.samplesPerSec, b.format.samplesPerSec);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::fabs(a.samples[i] - b.samples[i])));
    EXPECT_LE(worst, c.tolerance + 1e-9);
  }

  // DC: a real recording shifted by 0.05; the mean removed, sox's stats
  // measure what is left.
  const fs::path shifted = dir.path() / "shifted.wav", removed = dir.path() / "removed.wav";
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(shifted) + " vol 0.5 dcshift 0.05"), 0);
  analysis::MendSteps dc;
  {
    WaveData wave;
    ASSERT_TRUE(wave.readWaveFile(shifted.string().c_str()));
    const WaveFormat f = readWaveFormat(wave.formatBlock, wave.formatLength);
    dc.dc = analysis::channelMeans(
        analysis::SampleView(f, wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength)));
  }
  ASSERT_EQ(dc.dc.size(), 1u);
  EXPECT_NEAR(dc.dc[0], 0.05, 0.005);
  mended(shifted, dc, removed);
  const ToolRun stats = runTool("sox " + quoted(removed) + " -n stats");
  const std::size_t at = stats.output.find("DC offset");
  ASSERT_NE(at, std::string::npos) << stats.output;
  EXPECT_LT(std::fabs(std::atof(stats.output.c_str() + at + 9)), 0.0005) << stats.output;
}

// A loop faded out at its end and in at its start (noise: a jet's roar),
// cross-faded: shorter by the fade, its middle untouched, and its turn at
// the loop's own level.
TEST(MendArithmetic, ACrossFadedLoopKeepsItsMiddleAndPlaysItsTurnAtFullLevel) {
  ScopedWorkDir dir;
  const std::size_t frames = 22050 * 3, fadeFrames = 22050 * 15 / 100;  // 150-ms fades
  Bytes samples;
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.6;
    const double fade =
        std::min({1.0, static_cast<double>(i) / fadeFrames, static_cast<double>(frames - 1 - i) / fadeFrames});
    const auto v = static_cast<std::int16_t>(std::lround(32767 * noise * fade));
    samples.push_back(static_cast<std::uint8_t>(v & 0xFF));
    samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  const fs::path in = dir.path() / "loop.wav", out = dir.path() / "mended.wav";
  writeBytes(in, pcmWav(PcmSpec{1, 1, 22050, 16}, samples));
  const WaveFormat format{kFormatPcm, 1, 22050, 44100, 2, 16, 0};
  const auto before = analysis::analyseSound(format, samples.data(), static_cast<std::uint32_t>(samples.size()),
                                             analysis::SlotUse::Loops);
  ASSERT_GT(before.turnDip(), analysis::Thresholds::kSeamDipDb) << "the fixture dips";

  analysis::MendSteps steps;
  steps.crossFadeFrames = 22050 * 6 / 10;
  const Read r = mended(in, steps, out), original = readSound(in);
  ASSERT_EQ(r.samples.size(), frames - steps.crossFadeFrames);
  for (std::size_t i = steps.crossFadeFrames; i < r.samples.size(); ++i)
    ASSERT_EQ(r.samples[i], original.samples[i]) << "frame " << i << " is no longer the loop's own";
  const Bytes bytes = readBytes(out);
  const auto after = analysis::analyseSound(format, bytes.data() + 44, static_cast<std::uint32_t>(bytes.size() - 44),
                                            analysis::SlotUse::Loops);
  EXPECT_LT(after.turnDip(), 3.0) << "its turn " << after.turnDbfs << " against its quiet " << after.quietDbfs;
  EXPECT_LE(after.seamJump, 2.0 * after.usualStep) << "the new seam is the sound's own motion";
}

// A steady loop's two ends are alike: cross-faded with equal power they
// would rise by up to 3 dB (a tone near full scale clipped at the turn);
// the law follows how alike they are, so the turn keeps the loop's level.
TEST(MendBank, ACrossFadeOfAlikeEndsKeepsTheLoopsPeak) {
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  // 441 Hz at 0.95, cut 12 frames into a cycle: a jump at the seam, and the
  // 30-ms fade's tail in phase with its head.
  Bytes samples;
  for (std::size_t i = 0; i < 22012; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(32767 * 0.95 * std::sin(2 * M_PI * i / 50.0)));
    samples.push_back(static_cast<std::uint8_t>(v & 0xFF));
    samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  writeBytes(dir.path() / "sound" / "gearhorn.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, samples));
  const check::CheckReport before = quietCheck(dir.path());
  ASSERT_TRUE(finds(before, "sound/gearhorn.wav", "seam-jump")) << check::formatText(before);
  const analysis::MendReport r = quietMend(dir.path(), {"gearhorn.wav"}, "seam-jump");
  ASSERT_EQ(r.failures, 0) << analysis::formatMend(r);
  const Bytes bytes = readBytes(dir.path() / "sound" / "gearhorn.wav");
  const WaveFormat format{kFormatPcm, 1, 22050, 44100, 2, 16, 0};
  const auto after = analysis::analyseSound(format, bytes.data() + 44, static_cast<std::uint32_t>(bytes.size() - 44),
                                            analysis::SlotUse::Loops);
  EXPECT_EQ(after.extremeSamples, 0u);
  EXPECT_LE(after.peakDbfs, 20 * std::log10(0.95) + 0.01);
  EXPECT_GE(after.peakDbfs, 20 * std::log10(0.95) - 0.1) << "equal gain: the turn is as loud as the loop";
  EXPECT_FALSE(finds(quietCheck(dir.path()), "sound/gearhorn.wav", "seam-jump"));
}

// The findings a file gives as a one-time sound, read as the plug-in reads it.
std::vector<analysis::SoundIssue> issuesOf(const fs::path& file, analysis::SoundAnalysis* measured = nullptr) {
  WaveData wave;
  if (!wave.readWaveFile(file.string().c_str())) return {};
  const analysis::SoundAnalysis a = analysis::analyseSound(
      wave.format(), wave.sampleBytes.get(), static_cast<std::uint32_t>(wave.dataLength), analysis::SlotUse::Once);
  if (measured != nullptr) *measured = a;
  return analysis::soundIssues(a, a.level());
}
bool clipped(const std::vector<analysis::SoundIssue>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const analysis::SoundIssue& i) {
    return i.kind == analysis::FindingKind::Clipping || i.kind == analysis::FindingKind::FlatTops;
  });
}

// Clipping is a fact of the recording: real clipped recordings (a siren at
// full scale, an explosion clipped at -0.2 dBFS, an 8-bit explosion)
// lowered by 3, 10 and 20 dB, lowered and high-passed, and cross-faded as
// the seam mend does, are still found clipped; an 8-bit one lowered past
// what its steps can tell says so. And what is not clipping is not called
// so: the same done to clean recordings (an 8-bit one lowered by 9 dB
// rounds its crests to equal samples), and an 8-bit explosion whose
// plateaus are entered by one-step moves is found.
TEST(ClipFound, WhateverGainFilterOrFadeFollows) {
  const fs::path alarm = kGames / "alienblaster/sound/alarm.wav",
                 boss = kGames / "alienblaster/sound/explosionBoss.wav",
                 bigBoom = kGames / "chromium-bsu/wav/exploStd.wav",
                 shot = kGames / "alienblaster/sound/shotPrimary.wav", chime = kGames / "chromium-bsu/wav/life_add.wav",
                 pop = kGames / "chromium-bsu/wav/exploPop.wav", boom = kGames / "chromium-bsu/wav/boom.wav";
  for (const fs::path& p : {alarm, boss, bigBoom, shot, chime, pop, boom})
    if (!fs::exists(p)) GTEST_SKIP() << p.string() << " is missing: scripts/install-deps recordings";
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  ScopedWorkDir dir;
  struct Case {
    fs::path source;
    const char* effects;  // sox's; "cross-fade": the seam mend's
    bool clip;
  };
  const Case cases[] = {
      {alarm, "vol -3dB", true},
      {alarm, "vol -10dB", true},
      {alarm, "vol -20dB", true},
      {alarm, "vol -3dB highpass 10", true},
      {alarm, "cross-fade", true},
      {boss, "vol -3dB", true},
      {boss, "vol -10dB", true},
      {boss, "vol -20dB", true},
      {boss, "vol -3dB highpass 10", true},
      {boss, "cross-fade", true},
      {bigBoom, "vol -3dB", true},
      {bigBoom, "vol -10dB", true},
      {bigBoom, "vol -3dB highpass 10", true},
      {bigBoom, "cross-fade", true},
      {shot, "vol -3dB", false},
      {shot, "vol -20dB", false},
      {shot, "vol -3dB highpass 10", false},
      {chime, "vol -9dB", false},
      {chime, "vol -3dB", false},
      {pop, "vol -10dB", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " " + c.effects);
    const fs::path out = dir.path() / ("v" + std::to_string(n++) + ".wav");
    if (std::string(c.effects) == "cross-fade") {
      analysis::MendSteps steps;
      steps.crossFadeFrames = readSound(c.source).format.samplesPerSec / 10;
      ASSERT_FALSE(mended(c.source, steps, out).samples.empty());
    } else {
      ASSERT_EQ(sox(quoted(c.source) + " " + quoted(out) + " " + c.effects), 0);
    }
    analysis::SoundAnalysis a;
    const auto issues = issuesOf(out, &a);
    EXPECT_EQ(clipped(issues), c.clip) << a.extremeSamples << " at full scale, " << a.flatTops << " flat tops, "
                                       << a.peakSamples << " samples cut off";
  }

  // Lowered by 20 dB, the 8-bit explosion's peak spans 13 of its steps.
  const fs::path coarse = dir.path() / "coarse.wav";
  ASSERT_EQ(sox(quoted(bigBoom) + " " + quoted(coarse) + " vol -20dB"), 0);
  analysis::SoundAnalysis a;
  issuesOf(coarse, &a);
  EXPECT_TRUE(a.tooCoarse()) << a.peakSteps;
  EXPECT_NE(analysis::measuredLine(a).find("too coarse to tell a clip"), std::string::npos)
      << analysis::measuredLine(a);

  // An 8-bit explosion flattened at +31 and -33 of 128: its plateaus are
  // entered by moves of one step as often as not.
  const Read r = readSound(boom);
  Bytes flattened;
  for (const float v : r.samples)
    flattened.push_back(static_cast<std::uint8_t>(128 + std::clamp<long>(std::lround(v * 128.0), -33, 31)));
  const fs::path plateaus = dir.path() / "plateaus.wav";
  writeBytes(plateaus, pcmWav(PcmSpec{1, 1, r.format.samplesPerSec, 8}, flattened));
  EXPECT_TRUE(clipped(issuesOf(plateaus, &a))) << a.flatTops << " flat tops, " << a.peakSamples << " cut off";

  // An 8-bit recording stored as 16 bits is said as such, and its steps
  // are its own: not clipped, as it was not at 8 bits.
  const fs::path stored = dir.path() / "stored.wav";
  ASSERT_EQ(sox(quoted(pop) + " -b 16 " + quoted(stored)), 0);
  EXPECT_FALSE(clipped(issuesOf(stored, &a)));
  EXPECT_NE(analysis::measuredLine(a).find("8-bit steps stored as 16-bit"), std::string::npos)
      << analysis::measuredLine(a);
  issuesOf(shot, &a);
  EXPECT_EQ(analysis::measuredLine(a).find("stored as"), std::string::npos) << analysis::measuredLine(a);
}

// The bank's side, on real recordings in the demo bank and on fixtures of
// every format the plug-in plays.
TEST(MendBank, EachMendableFindingGoesAndEveryOriginalComesBack) {
  const fs::path alarm = kGames / "alienblaster/sound/alarm.wav", power = kGames / "chromium-bsu/wav/power.wav",
                 boss = kGames / "alienblaster/sound/explosionBoss.wav",
                 explosion = kGames / "alienblaster/sound/explosion.wav";
  for (const fs::path& p : {alarm, power, boss, explosion})
    if (!fs::exists(p)) GTEST_SKIP() << p.string() << " is missing: scripts/install-deps recordings";
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(writeFaultyDemoBank(dir.path(), message)) << message;
  const fs::path sound = dir.path() / "sound";
  ASSERT_EQ(sox(quoted(alarm) + " " + quoted(sound / "engine.wav") + " vol 0.7 fade t 0.15 -0 0.15"), 0);
  ASSERT_EQ(sox(quoted(power) + " " + quoted(sound / "stallhorn.wav")), 0);
  ASSERT_EQ(sox(quoted(boss) + " " + quoted(sound / "blast2.wav")), 0);
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(sound / "hit.wav") + " trim 0.05 vol 0.5"), 0);
  // 8-bit stereo with DC, and 32-bit float, loud and starting hard.
  ASSERT_EQ(sox(quoted(explosion) + " -b 8 -c 2 " + quoted(sound / "damage.wav") + " vol 0.5 dcshift 0.05"), 0);
  ASSERT_EQ(sox(quoted(explosion) + " -e floating-point -b 32 " + quoted(sound / "bang.wav") + " trim 0.05"), 0);
  // Far quieter than the rest, and cut off while loud.
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(sound / "touchdwn.wav") + " vol 0.02"), 0);
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(sound / "missile.wav") + " trim 0 0.3 vol 0.5"), 0);
  // Far quieter, on an offset and with ends that the gain alone would raise
  // into findings: the mend takes them with it.
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(sound / "rocket.wav") + " vol 0.02 dcshift 0.003"), 0);
  // A shot of 1.6 s for a gun fired every 500 ms: restarted while loud.
  ASSERT_EQ(sox(quoted(explosion) + " " + quoted(sound / "gun3.wav") + " vol 0.3"), 0);

  struct Expected {
    const char* file;
    const char* kind;
  };
  const Expected mendable[] = {
      {"sound/engine.wav", "seam-dip"},   {"sound/stallhorn.wav", "seam-jump"}, {"sound/blast2.wav", "late-head"},
      {"sound/touchdwn.wav", "loudness"}, {"sound/hit.wav", "hard-start"},      {"sound/damage.wav", "dc"},
      {"sound/missile.wav", "hard-end"},  {"sound/bang.wav", "hard-start"},     {"sound/gearhorn.wav", "seam-jump"},
      {"sound/rocket.wav", "loudness"},   {"sound/gun3.wav", "hard-end"},
  };
  const check::CheckReport before = quietCheck(dir.path());
  for (const Expected& e : mendable) EXPECT_TRUE(finds(before, e.file, e.kind)) << e.file << " " << e.kind;
  ASSERT_TRUE(finds(before, "sound/blast2.wav", "flat-tops"));
  std::vector<std::pair<fs::path, Bytes>> originals;
  for (const auto& entry : fs::directory_iterator(sound)) originals.push_back({entry.path(), readBytes(entry.path())});

  const analysis::MendReport report = quietMend(dir.path());
  EXPECT_EQ(report.failures, 0) << analysis::formatMend(report);
  const check::CheckReport after = quietCheck(dir.path());
  EXPECT_EQ(after.problems, 0) << check::formatText(after);
  for (const Expected& e : mendable) {
    EXPECT_FALSE(finds(after, e.file, e.kind)) << e.file << " " << e.kind << "\n" << analysis::formatMend(report);
    const Read now = readSound(dir.path() / e.file), was = readSound(sound / "originals" / fs::path(e.file).filename());
    EXPECT_EQ(now.format.formatTag, was.format.formatTag) << e.file;
    EXPECT_EQ(now.format.channels, was.format.channels) << e.file;
    EXPECT_EQ(now.format.samplesPerSec, was.format.samplesPerSec) << e.file;
    EXPECT_EQ(now.format.bitsPerSample, was.format.bitsPerSample) << e.file;
    // No mend takes a file past its own peak, or past -1 dBFS where a gain
    // or a cross-fade raises it.
    auto peakOf = [](const Read& r) {
      double p = 0;
      for (const float v : r.samples) p = std::max(p, static_cast<double>(std::fabs(v)));
      return p;
    };
    EXPECT_LE(peakOf(now), std::max(peakOf(was), std::pow(10.0, -1.0 / 20)) + 1.0 / 32768) << e.file;
  }
  for (const analysis::SoundFinding* f : after.measures.findings())
    EXPECT_NE(f->file, "sound/rocket.wav") << f->text << "\n" << analysis::formatMend(report);
  EXPECT_EQ(readSound(sound / "gun3.wav").samples.size(), 22050u / 2) << "the shot ends within its 500 ms interval";
  EXPECT_TRUE(finds(after, "sound/blast2.wav", "flat-tops")) << "flat tops are never mended";
  EXPECT_NE(analysis::formatMend(report).find("flat-tops: not mended"), std::string::npos);

  // Every original kept byte for byte, once: a second mend keeps the first.
  auto keptAsItWas = [&] {
    for (const auto& [path, bytes] : originals) {
      const fs::path kept = sound / "originals" / path.filename();
      if (fs::exists(kept)) {
        EXPECT_EQ(readBytes(kept), bytes) << kept.string();
      }
    }
  };
  keptAsItWas();
  ASSERT_EQ(sox(quoted(sound / "originals" / "stallhorn.wav") + " " + quoted(sound / "stallhorn.wav")), 0);
  EXPECT_EQ(quietMend(dir.path(), {"stallhorn.wav"}).failures, 0);
  keptAsItWas();

  check::CheckOptions options;
  options.bank = dir.path().string();
  const analysis::MendReport restored = analysis::restoreBank(check::mendOptions(options), {});
  EXPECT_EQ(restored.failures, 0) << analysis::formatMend(restored);
  for (const auto& [path, bytes] : originals) EXPECT_EQ(readBytes(path), bytes) << path.string();
  EXPECT_FALSE(fs::exists(sound / "originals")) << "the kept copies go once their files are them again";
}

TEST(MendBank, WritesNothingOutsideTheSoundFolderOrThroughALink) {
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(writeFaultyDemoBank(dir.path(), message)) << message;
  const fs::path sound = dir.path() / "sound";
  // The demo's gear horn starts its loop out of silence: a finding to mend.
  const fs::path outside = dir.path() / "outside.wav";
  fs::rename(sound / "gearhorn.wav", outside);
  fs::create_symlink(outside, sound / "gearhorn.wav");
  const Bytes outsideBytes = readBytes(outside);
  analysis::MendReport r = quietMend(dir.path(), {"gearhorn.wav"});
  EXPECT_EQ(r.failures, 1);
  EXPECT_NE(analysis::formatMend(r).find("it is a link"), std::string::npos) << analysis::formatMend(r);
  EXPECT_EQ(readBytes(outside), outsideBytes);
  EXPECT_FALSE(fs::exists(sound / "originals" / "gearhorn.wav"));

  for (const char* name : {"../outside.wav", "sound/../../outside.wav", "originals", "sub/x.wav", ""}) {
    r = quietMend(dir.path(), {name});
    EXPECT_EQ(r.failures, 1) << name;
    EXPECT_FALSE(r.files.at(0).written) << name;
  }

  // The originals' folder a link to elsewhere: nothing is kept there, so
  // nothing is mended.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_symlink(elsewhere, sound / "originals");
  const Bytes retract = readBytes(sound / "retractldg.wav");
  r = quietMend(dir.path(), {"retractldg.wav"});
  EXPECT_EQ(r.failures, 1) << analysis::formatMend(r);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(readBytes(sound / "retractldg.wav"), retract);
  fs::remove(sound / "originals");

  // Files that cannot be written (the process may write no byte to a file:
  // what a full disk does to it): the sound stays as it was, and the tool
  // says so in its exit status. A folder where the mend used to write
  // beside the file is in nobody's way now (its own file's name is new each
  // time), and is left as it is.
  fs::create_directories(sound / "retractldg.wav.mending" / "in-the-way");
  const std::string tool = std::string("'") + KOSOUND_CHECK_PATH + "' --bank '" + dir.path().string() + "'";
  const ToolRun failed = runTool("sh -c \"trap '' XFSZ; ulimit -f 0; " + tool + " --mend sound/retractldg.wav\"");
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_NE(failed.output.find("not written"), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("File too large"), std::string::npos) << failed.output;
  EXPECT_EQ(readBytes(sound / "retractldg.wav"), retract);
  const ToolRun done = runTool(tool + " --mend sound/retractldg.wav");
  EXPECT_TRUE(fs::exists(sound / "retractldg.wav.mending" / "in-the-way"));
  fs::remove_all(sound / "retractldg.wav.mending");
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_NE(done.output.find("mended late-head"), std::string::npos) << done.output;
  EXPECT_EQ(runTool(tool + " --mend --kind clipping").status, 2) << "clipping is no kind a mend mends";
  EXPECT_EQ(runTool(tool + " --restore sound/retractldg.wav").status, 0);
  EXPECT_EQ(readBytes(sound / "retractldg.wav"), retract);
}

namespace advice {

// The command a finding or a refusal gives ("sox in.wav out.wav ..."), as
// it stands in the text, or empty.
std::string commandIn(const std::string& text) {
  const std::size_t at = text.find("sox in.wav");
  if (at == std::string::npos) return {};
  return text.substr(at, text.find_first_of(")", at) - at);
}

// A command with its figures made placeholders: every word that is a
// number ("-10.4", "0.005", "366s", "-0") reads "N"; a line break (the
// guide wraps its text) is a space.
std::string general(const std::string& command) {
  std::string out, word;
  auto flush = [&] {
    std::size_t digits = 0, others = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      if (std::isdigit(static_cast<unsigned char>(c)))
        ++digits;
      else if (!(c == '.' || (c == '-' && i == 0) || (c == '+' && i == 0) || (c == 's' && i + 1 == word.size())))
        ++others;
    }
    out += (out.empty() ? "" : " ") + (digits > 0 && others == 0 ? std::string("N") : word);
    word.clear();
  };
  for (const char c : command) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) flush();
    } else {
      word += c;
    }
  }
  if (!word.empty()) flush();
  return out;
}

// Every sox or ffmpeg line the guide for sound-pack makers gives, in
// backquotes, its figures made placeholders.
std::vector<std::string> commandsInTheGuide() {
  std::vector<std::string> found;
  std::FILE* f = std::fopen(KOSOUND_SOUND_PACKS_GUIDE, "rb");
  if (f == nullptr) return found;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  for (std::size_t at = 0; (at = text.find('`', at)) != std::string::npos;) {
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    const std::string words = text.substr(at + 1, end - at - 1);
    if (words.rfind("sox in.wav", 0) == 0 || words.rfind("ffmpeg", 0) == 0) found.push_back(general(words));
    at = end + 1;
  }
  return found;
}

}  // namespace advice

// A 16-bit mono file made at half its rate and each sample held twice, as
// an editor's naive doubling makes one.
void holdEachSampleTwice(const fs::path& path) {
  const Read r = readSound(path);
  Bytes samples;
  for (const float v : r.samples)
    for (int twice = 0; twice < 2; ++twice) {
      const auto x = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v * 32768.0))));
      samples.push_back(static_cast<std::uint8_t>(x & 0xFF));
      samples.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
    }
  writeBytes(path, pcmWav(PcmSpec{1, 1, 2 * r.format.samplesPerSec, 16}, samples));
}

// Every line of advice run as a user runs it: the command a finding (or a
// refusal) gives, on a real recording that shows it, and the file it writes
// put in the bank: the finding is gone (or, for advice that comes before a
// gain, the gain it makes room for is there), no new kind of finding, and
// the file loads. And every sox line the guide gives is one of these.
TEST(Advice, EveryCommandTheToolAndTheGuideGiveMendsWhatItSays) {
  const fs::path explosion = kGames / "alienblaster/sound/explosion.wav", power = kGames / "chromium-bsu/wav/power.wav",
                 boss = kGames / "alienblaster/sound/explosionBoss.wav",
                 shot = kGames / "alienblaster/sound/shotPrimary.wav";
  for (const fs::path& p : {explosion, power, boss, shot})
    if (!fs::exists(p)) GTEST_SKIP() << p.string() << " is missing: scripts/install-deps recordings";
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  struct Case {
    const char* name;
    fs::path source;
    std::string made;      // sox's effects that make the fault
    const char* file;      // the bank's file it stands in for
    const char* kind;      // the finding's kind; empty: a refusal's advice
    const char* guide;     // the command as the guide gives it
    bool doubled = false;  // then each sample held twice
    bool before = false;   // advice to follow before a gain: the gain is then mendable
  };
  const Case cases[] = {
      {"DC", explosion, "vol 0.5 dcshift 0.05", "sound/hit.wav", "dc", "sox in.wav out.wav dcshift N"},
      // Its crests reach full scale on the side the shift moves them to.
      {"DC on a loud sound", power, "dcshift -0.012", "sound/hit.wav", "dc", "sox in.wav out.wav vol N dB dcshift N"},
      // ... at 8 bits, whose dither reaches a step further.
      {"DC on a loud 8-bit sound", power, "-b 8 dcshift -0.012", "sound/hit.wav", "dc",
       "sox in.wav out.wav vol N dB dcshift N"},
      {"a hard start", explosion, "trim 0.05 vol 0.5", "sound/hit.wav", "hard-start", "sox in.wav out.wav fade t N"},
      {"a hard end", explosion, "trim 0 0.12 vol 0.5", "sound/hit.wav", "hard-end", "sox in.wav out.wav fade h N N N"},
      {"a shot longer than its gun's interval", explosion, "vol 0.3", "sound/gun3.wav", "hard-end",
       "sox in.wav out.wav trim N N fade h N N N"},
      {"a late head", boss, "vol 0.3", "sound/blast2.wav", "late-head", "sox in.wav out.wav trim N fade t N"},
      {"too loud", shot, "vol 1", "sound/gun3.wav", "loudness", "sox in.wav out.wav gain N"},
      {"too quiet", explosion, "vol 0.02", "sound/bang.wav", "loudness", "sox in.wav out.wav gain N"},
      // An offset too small to be a finding, and a first and a last sample
      // too quiet to click, each raised by the gain into one: taken off and
      // faded with it.
      {"too quiet, on a small offset", explosion, "vol 0.02 dcshift 0.003", "sound/bang.wav", "loudness",
       "sox in.wav out.wav dcshift N gain N fade t N N N"},
      {"quiet, its peak in a rumble", explosion, "lowpass 20 lowpass 20 lowpass 20 gain -n -0.5", "sound/bang.wav",
       "loudness", "sox in.wav out.wav highpass N", false, true},
      {"doubled", explosion, "-r 11025 vol 0.5", "sound/hit.wav", "held-samples", "sox in.wav -r N out.wav", true},
      {"a rate DirectSound does not play", power, "-r 250000", "sound/hit.wav", "", "sox in.wav -r N out.wav"},
      {"24 bits (WAVE_FORMAT_EXTENSIBLE)", power, "-b 24", "sound/hit.wav", "", "sox in.wav -b N out.wav"},
  };
  auto kindsOf = [](const check::CheckReport& r, const std::string& file) {
    std::vector<std::string> kinds;
    for (const analysis::SoundFinding* f : r.measures.findings())
      if (f->file == file) kinds.push_back(analysis::kindName(f->kind));
    return kinds;
  };
  std::vector<std::string> ran;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    std::string message;
    ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
    const fs::path file = dir.path() / c.file;
    // sox puts output options before the output's name, effects after it.
    const bool options = c.made[0] == '-';
    ASSERT_EQ(
        sox(quoted(c.source) + " " + (options ? c.made.substr(0, c.made.find(' ', 4)) + " " : "") + quoted(file) + " " +
            (options ? (c.made.find(' ', 4) == std::string::npos ? "" : c.made.substr(c.made.find(' ', 4))) : c.made)),
        0);
    if (c.doubled) holdEachSampleTwice(file);
    const check::CheckReport before = quietCheck(dir.path());
    std::string said;
    if (*c.kind != '\0') {
      for (const analysis::SoundFinding* f : before.measures.findings())
        if (f->file == c.file && analysis::kindName(f->kind) == c.kind) said = f->text;
    } else {
      for (const check::Finding& f : before.bank)
        if (f.subject == c.file && f.problem) said = f.text;
    }
    ASSERT_FALSE(said.empty()) << check::formatText(before);
    const std::string command = advice::commandIn(said);
    ASSERT_FALSE(command.empty()) << "no command in: " << said;
    EXPECT_EQ(advice::general(command), c.guide) << said;
    ran.push_back(advice::general(command));

    const fs::path in = dir.path() / "in.wav", out = dir.path() / "out.wav";
    fs::copy_file(file, in);
    // As printed, with sox's dither made the same each run (-R).
    const std::string run =
        "cd " + quoted(dir.path()) + " && " + (command.rfind("sox ", 0) == 0 ? "sox -R " + command.substr(4) : command);
    ASSERT_EQ(shell(run + " 2> /dev/null"), 0) << run;
    fs::rename(out, file);
    const check::CheckReport after = quietCheck(dir.path());
    EXPECT_EQ(after.problems, 0) << command << "\n" << check::formatText(after);
    if (*c.kind == '\0') continue;
    const std::vector<std::string> was = kindsOf(before, c.file);
    for (const analysis::SoundFinding* f : after.measures.findings()) {
      if (f->file != c.file) continue;
      const std::string kind = analysis::kindName(f->kind);
      EXPECT_NE(std::find(was.begin(), was.end(), kind), was.end()) << command << " made a new finding: " << f->text;
      if (kind == c.kind) {
        EXPECT_TRUE(c.before) << command << " left: " << f->text;
        EXPECT_TRUE(f->mendable) << command << " left no room for a gain: " << f->text;
      }
    }
  }
  const std::vector<std::string> guide = advice::commandsInTheGuide();
  EXPECT_FALSE(guide.empty()) << "the guide gives its commands in backquotes";
  for (const std::string& line : guide)
    EXPECT_NE(std::find(ran.begin(), ran.end(), line), ran.end()) << "the guide's line is run by no case: " << line;
}

}  // namespace
}  // namespace kosound::testing
