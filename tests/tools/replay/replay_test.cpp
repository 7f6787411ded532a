// kosound-replay end to end: scenarios rendered to WAV files through the
// built tool, and the rendered audio measured, not the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/signal.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/common/wav_writer.h"
#include "tools/replay/replay.h"

namespace kosound::testing {
namespace {

constexpr double kRate = 44100.0;

ToolRun run(const std::string& arguments) { return runTool(std::string("'") + KOSOUND_REPLAY_PATH + "' " + arguments); }

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bank of measurable sounds: a 400 Hz propeller tone and 5 ms clicks,
    // mono, so each at its own level on both channels: the tone at 0.5 of
    // full scale (0.4 at power 0.5), a click at 0.5, so that one click on the
    // tone stays below full scale and two clip.
    writeBytes(dir.path() / "sound" / "prop9.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(400, 22050, 1.0)));
    const Bytes click = sinePcm16(2000, 22050, 0.005, 0.5);
    for (const char* name : {"gun2.wav", "hit.wav"})
      writeBytes(dir.path() / "sound" / name, pcmWav(PcmSpec{1, 1, 22050, 16}, click));
    dir.file("plugin/sndTarnwick.cfg", "MACHINEGUN GUN2 TIMED 0.1\nMACHINEGUN GUN2 STRETCHED 0.11\n");
  }
  std::vector<float> render(const std::string& scenario, const std::string& name = "out.wav") {
    dir.file("flight.scenario", scenario);
    const ToolRun r = run("flight.scenario --bank . --quiet --render " + name);
    EXPECT_EQ(r.status, 0) << r.output;
    tools::WavFormat format;
    std::vector<float> samples;
    EXPECT_TRUE(tools::readWavFloats(name, format, samples));
    EXPECT_EQ(format.rate, 44100u);
    EXPECT_EQ(format.channels, 2u);
    return channel(samples, 0);
  }
  static std::vector<double> onsets(const std::vector<float>& x) { return soundOnsets(x, kRate); }
  ScopedWorkDir dir;
};

TEST_F(ReplayTest, EnginePitchFollowsPower) {
  const std::vector<float> left = render("end 2\n0..1 SetEngine 3 0 0.0\n1..2 SetEngine 3 0 1.0\n");
  auto window = [&](double from, double to) {
    return std::vector<float>(left.begin() + static_cast<long>(from * kRate),
                              left.begin() + static_cast<long>(to * kRate));
  };
  const double low = dominantFrequency(window(0.3, 0.9), kRate, 100, 600, 0.5);
  const double high = dominantFrequency(window(1.3, 1.9), kRate, 100, 600, 0.5);
  EXPECT_NEAR(low, 200.0, 2.0);
  EXPECT_NEAR(high, 400.0, 4.0);
  EXPECT_NEAR(high / low, 2.0, 0.02);
}

TEST_F(ReplayTest, TimedGunOnsetsFollowTheIntervalStretchedToTheNextFrame) {
  struct Case {
    const char* vehicle;
    double spacing;  // seconds between onsets at 60 frames per second
  };
  for (const Case c : {Case{"TIMED", 6 / 60.0}, Case{"STRETCHED", 7 / 60.0}}) {
    SCOPED_TRACE(c.vehicle);
    const std::vector<double> t = onsets(
        render(std::string("end 2\n0 SetVehicleName ") + c.vehicle + "\n0.5 SetMachineGun 1\n1.5 SetMachineGun 0\n"));
    ASSERT_GE(t.size(), 8u);
    EXPECT_NEAR(t.front(), 0.5, 1 / 60.0);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], c.spacing, 0.001) << i;
  }
}

TEST_F(ReplayTest, EventSoundsAtItsTimeStamp) {
  const std::vector<double> t = onsets(render("end 2\n1.0 SetOneTime 6\n1.25 SetOneTime 6\n"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NEAR(t[0], 1.0, 1 / 60.0);
  EXPECT_NEAR(t[1], 1.25, 1 / 60.0);
}

TEST_F(ReplayTest, StopAllSilencesTheNextFrame) {
  const std::vector<float> left = render("end 2\n0..0.5 SetEngine 3 0 0.7\n1.0 StopAll\n");
  const auto frame60 = static_cast<std::size_t>(60 * kRate / 60);
  EXPECT_GT(peak(std::vector<float>(left.begin() + static_cast<long>(frame60 / 2),
                                    left.begin() + static_cast<long>(frame60))),
            0.1);
  const auto next = static_cast<long>(61 * kRate / 60);
  EXPECT_EQ(peak(std::vector<float>(left.begin() + next, left.end())), 0.0);
}

// A WAV file is written as it is made, beside its place, and moved there
// whole: until then the file that stood there stays as it was; a stream
// never finished leaves nothing behind.
TEST_F(ReplayTest, AWavFileIsWrittenBesideItsPlaceAndMovedThereWhole) {
  writeBytes("out.wav", Bytes{'o', 'l', 'd'});
  {
    tools::WavStream wav;
    std::string reason;
    ASSERT_TRUE(wav.open("out.wav", tools::WavFormat{2, 44100, 16}, reason)) << reason;
    const std::vector<float> samples(1000, 0.5f);
    ASSERT_TRUE(wav.append(samples.data(), samples.size()));
    EXPECT_EQ(readBytes("out.wav"), (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(readBytes("out.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists("out.wav.partial"));
  tools::WavStream wav;
  std::string reason;
  ASSERT_TRUE(wav.open("out.wav", tools::WavFormat{2, 44100, 16}, reason)) << reason;
  const std::vector<float> samples = {0.5f, -2.0f, std::nanf(""), 0.25f};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wav.append(samples.data(), samples.size()));
  ASSERT_TRUE(wav.finish(reason)) << reason;
  EXPECT_EQ(wav.clipped(), 6) << "beyond full scale, and no number";
  EXPECT_FALSE(std::filesystem::exists("out.wav.partial"));
  tools::WavFormat format;
  std::vector<float> back;
  ASSERT_TRUE(tools::readWavFloats("out.wav", format, back));
  ASSERT_EQ(back.size(), 12u);
  EXPECT_NEAR(back[0], 0.5f, 1e-4);
  EXPECT_NEAR(back[1], -1.0f, 1e-4);
  EXPECT_EQ(back[2], 0.0f);
  EXPECT_EQ(tools::mostWavSamples(tools::WavFormat{2, 44100, 16}), (0xFFFFFFFFull - 37) / 4 * 2);
}

TEST_F(ReplayTest, TwoRendersAreByteIdentical) {
  const std::string scenario =
      "end 3\n0..2 SetEngine 3 0 0.1..0.9\n0.2..2 every 0.1 SetOneTime 6\n"
      "0 SetVehicleName TIMED\n0.5 SetMachineGun 1\n";
  render(scenario, "a.wav");
  render(scenario, "b.wav");
  const Bytes a = readBytes(dir.path() / "a.wav");
  ASSERT_GT(a.size(), 100000u);
  EXPECT_EQ(a, readBytes(dir.path() / "b.wav"));
}

TEST_F(ReplayTest, BadLinesAreRefusedBeforeAnythingPlays) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1.0 SetEngine 1 0\n", "flight.scenario:1: SetEngine takes 3 arguments, not 2"},
      {"# fine\n\n2.0 SetOneTim 4\n", "flight.scenario:3: unknown call 'SetOneTim'"},
      {"x SetOneTime 4\n", "flight.scenario:1: 'x' is not a time"},
      {"1.0 SetOneTime four\n", "flight.scenario:1: argument 'four' is not a number"},
      {"1.0 SetAlarm 1.5\n", "flight.scenario:1: argument '1.5' is not a 32-bit integer"},
      {"5..3 SetAlarm 1\n", "flight.scenario:1: the time range '5..3' ends before it starts"},
      {"1.0 SetEngine 1 0 0..1\n", "flight.scenario:1: a ramp 'a..b' needs a time range"},
      {"end 2\n3 StopAll\n", "flight.scenario:2: this call comes after the end of the flight (end 2 s)"},
      {"fps 0\n", "flight.scenario:1: fps takes one number"},
      // The whole scenario's calls are bounded, not a line's alone.
      {"0..86000 every 0.01 SetOneTime 4\n0..86000 every 0.01 SetOneTime 5\n",
       "flight.scenario:2: the scenario expands to more than ten million calls in all by this line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.file("flight.scenario", c.text);
    const ToolRun r = run("flight.scenario --bank . --quiet --render never.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.wav"));
  }
  // A flight a WAV file cannot hold is refused before it is rendered.
  dir.file("flight.scenario", "end 24348\n");
  const ToolRun tooLong = run("flight.scenario --bank . --quiet --render never.wav");
  EXPECT_EQ(tooLong.status, 2);
  // Both figures with the decimal that tells them apart.
  EXPECT_NE(tooLong.output.find("the flight lasts 24348.0 s, longer than a WAV file holds at 44100 Hz stereo 16-bit "
                                "(24347.9 s, 6 h 45 min)"),
            std::string::npos)
      << tooLong.output;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.wav.partial"));
  EXPECT_EQ(run("missing.scenario --render x.wav").status, 2);
  EXPECT_EQ(run("flight.scenario").status, 2) << "neither --render nor --live";
}

TEST_F(ReplayTest, SummaryCountsCallsAndVoices) {
  dir.file("flight.scenario", "end 1\n0..0.5 SetEngine 3 0 0.5\n0.1 SetOneTime 6\n0.1 SetOneTime 6\n");
  const ToolRun r = run("flight.scenario --bank . --quiet --render out.wav");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("duration   1.00 s, 60 frames"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("KeepPlaying 60 SetEngine 31 SetOneTime 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("at most 3 sounding at once"), std::string::npos) << r.output;
  // Two clicks at 0.5 of full scale on top of the tone: the mix clips, and
  // the summary says by how much.
  double peakDb = 0;
  long clipped = 0;
  const std::size_t at = r.output.find("level      peak ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(r.output.c_str() + at, "level      peak %lf dBFS, %ld clipped", &peakDb, &clipped), 2);
  EXPECT_GT(peakDb, 0.0);
  EXPECT_GT(clipped, 0);
  // Both sounded through every clipped sample; nothing else sounded.
  const std::string whom = "clipping   while sounding: engine propeller (sound/prop9.wav) " + std::to_string(clipped) +
                           ", hit (sound/hit.wav) " + std::to_string(clipped) + "\n";
  EXPECT_NE(r.output.find(whom), std::string::npos) << r.output;
  // The file is what a Linux player's output gives: OpenAL Soft's limiter
  // lowered the mix where the clicks came, and nothing in it clipped.
  double loweredDb = 0;
  const std::size_t limiter = r.output.find("limiter    lowered ");
  ASSERT_NE(limiter, std::string::npos) << r.output;
  const std::size_t most = r.output.find("by ", limiter);
  ASSERT_EQ(std::sscanf(r.output.c_str() + most, "by %lf dB at most", &loweredDb), 1) << r.output;
  EXPECT_NEAR(loweredDb, peakDb, 1.0) << "by about as much as the mix went past full scale";
  EXPECT_NE(r.output.find("while sounding: engine propeller (sound/prop9.wav) ", limiter), std::string::npos);
  // What the file holds, as the output line counts it: samples at full
  // scale (where the limiter holds the mix) and runs of them.
  tools::WavFormat written;
  std::vector<float> file;
  ASSERT_TRUE(tools::readWavFloats((dir.path() / "out.wav").string(), written, file));
  long atFull = 0, runs = 0, longest = 0;
  long inRun[2] = {0, 0};
  for (std::size_t i = 0; i < file.size(); ++i) {
    long& n = inRun[i % 2];
    if (std::lround(std::fabs(file[i]) * 32768.0f) >= 32767) {
      ++atFull;
      runs += ++n == 2 ? 1 : 0;
      longest = std::max(longest, n);
    } else {
      n = 0;
    }
  }
  std::string holds = " 0 clipped samples, " + std::to_string(atFull) + " at full scale";
  if (runs > 0) holds += ", " + std::to_string(runs) + " flat tops 2 to " + std::to_string(longest) + " samples long";
  EXPECT_NE(r.output.find(holds + "), rendered"), std::string::npos) << holds << "\n" << r.output;

  // The tone alone: the limiter has nothing to do, and the file is the mix.
  dir.file("tone.scenario", "end 1\n0..1 SetEngine 3 0 0.5\n");
  const ToolRun tone = run("tone.scenario --bank . --quiet --render tone.wav");
  ASSERT_EQ(tone.status, 0) << tone.output;
  EXPECT_NE(tone.output.find("limiter    untouched"), std::string::npos) << tone.output;
}

// A recording whose host named its vehicle before Initialize: the profile
// stayed the defaults' (the plug-in looks it up when the name changes), and
// the summary says so, and until when.
TEST_F(ReplayTest, SummarySaysAVehicleNamedBeforeInitializeKeptTheDefaults) {
  struct Case {
    const char* recording;
    const char* says;
  };
  const Case cases[] = {
      {"# recorded\n@1000 SetVehicleName TIMED\n@1000 Initialize\n@1016 KeepPlaying\n@1032 KeepPlaying\n",
       "vehicle    TIMED was named before Initialize (at 0.00 s): its profile stayed the defaults' for the whole "
       "flight"},
      {"# recorded\n@1000 SetVehicleName TIMED\n@1000 Initialize\n@1016 KeepPlaying\n@1516 SetVehicleName OTHER\n"
       "@1532 KeepPlaying\n",
       "vehicle    TIMED was named before Initialize (at 0.00 s): its profile stayed the defaults' until another name "
       "was given at 0.52 s"},
      {"# recorded\n@1000 Initialize\n@1000 SetVehicleName TIMED\n@1016 KeepPlaying\n", nullptr},
  };
  for (const Case& c : cases) {
    dir.file("flight.rec", c.recording);
    const ToolRun r = run("flight.rec --bank . --quiet --render out.wav");
    ASSERT_EQ(r.status, 0) << r.output;
    if (c.says == nullptr)
      EXPECT_EQ(r.output.find("was named before Initialize"), std::string::npos) << r.output;
    else
      EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST_F(ReplayTest, SummaryNamesOnlyTheSoundsThatSoundedWhenTheMixClipped) {
  // The propeller alone stays below full scale; two hits clip with it. The
  // gun (a vehicle named, so that it fires: TIMED fires GUN2 clicks every 0.1 s)
  // sounds from 0.1 to 0.4 s: named when the hits come while it fires, not
  // when they come after it.
  struct Case {
    const char* hits;
    bool gunNamed;
  };
  for (const Case& c : {Case{"1.0", false}, Case{"0.2", true}}) {
    SCOPED_TRACE(c.hits);
    dir.file("flight.scenario", std::string("end 2\n0 SetVehicleName TIMED\n0..2 SetEngine 3 0 0.5\n") +
                                    "0.1 SetMachineGun 1\n0.4 SetMachineGun 0\n" + c.hits + " SetOneTime 6\n" + c.hits +
                                    " SetOneTime 6\n");
    const ToolRun r = run("flight.scenario --bank . --quiet --render out.wav");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("clipping   while sounding: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hit (sound/hit.wav)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("gun 2 (sound/gun2.wav)") != std::string::npos, c.gunNamed) << r.output;
  }
}

// Initialize starts the afterburner at DirectSound's silence (-100 dB) and
// lets it play out: a voice that plays and is not heard is counted as a
// voice, and never named for what clips while it plays.
TEST_F(ReplayTest, ASilentVoiceIsNeverBlamedForTheClipping) {
  writeBytes(dir.path() / "sound" / "burner.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(300, 22050, 3.0)));
  dir.file("flight.scenario", "end 2\n0.3 SetOneTime 6\n0.3 SetOneTime 6\n0.3 SetOneTime 6\n1..2 SetEngine 3 0 0.5\n");
  const ToolRun r = run("flight.scenario --bank . --quiet --render out.wav");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("clipping   while sounding: hit (sound/hit.wav)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("afterburner"), std::string::npos) << "the silent afterburner blamed\n" << r.output;
  EXPECT_NE(r.output.find("voices     at most 4 sounding at once"), std::string::npos) << "it still plays\n"
                                                                                       << r.output;
}

TEST_F(ReplayTest, LivePlaysThroughTheModuleInRealTime) {
  dir.file("flight.scenario", "end 2\n0..1.5 SetEngine 3 0 0.2..0.9\n1.0 SetOneTime 6\n1.8 StopAll\n");
  const auto started = std::chrono::steady_clock::now();
  const ToolRun r = run("flight.scenario --bank . --quiet --live");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("played     live"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("device     never went away\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("DirectSound"), std::string::npos) << "no Windows words on Linux\n" << r.output;
  EXPECT_GE(seconds, 1.9) << "paced by the clock, not faster";
}

// The live summary's device line, read back by the tests of a real server
// (tests/e2e/device_loss_live.py): each count said once, in words.
TEST(LiveSummary, SaysTheDeviceGoingAndComingBackInWords) {
  const struct {
    std::size_t losses, returns;
    const char* words;
  } cases[] = {{0, 0, "never went away"},
               {1, 1, "went away once and came back"},
               {2, 2, "went away twice and came back each time"},
               {1, 0, "went away once and did not come back"},
               {3, 2, "went away 3 times and came back twice"},
               {20, 19, "went away 20 times and came back 19 times"}};
  for (const auto& c : cases) EXPECT_EQ(replay::deviceInWords(c.losses, c.returns), c.words);
}

}  // namespace
}  // namespace kosound::testing
