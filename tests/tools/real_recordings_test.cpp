// What kosound-check says about real recordings: sound effects that Debian's
// free games ship (chromium-bsu-data, alienblaster-data; scripts/install-deps
// recordings), dropped into the demo bank under its names, as a sound-pack
// maker would. Each expectation was measured once outside the tool (Python's
// wave module and numpy: the samples at the extremes counted, the first
// sample above -40 dBFS found, the last and first samples of each loop
// printed and looked at) and is written down here with its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/wav_builder.h"
#include "tools/check/check.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

struct Recording {
  const char* source;  // under the games' folder
  const char* slot;    // the bank's file it stands in for
  const char* says;    // words of the measured line or of a finding
  bool finding;        // the words are a finding's (a warning), else the measured line's
  const char* never;   // words no finding about it may hold (nullptr: none)
};

// alarm.wav: 16-bit, 11025 Hz, 5.06 s, 189 samples at -32768 or 32767 (a
// siren recorded hot, flattened at its crests); it loops cleanly (its last
// sample 0.001 from its first).
// power.wav: 16-bit, 22050 Hz; it ends in silence (0.012 at its last
// sample) and starts at -0.186, falling: as a loop, a jump of 0.198, 4.5
// times its usual step there.
// exploStd.wav: 8-bit, 22050 Hz, 216 samples at 0 or 255; boom.wav: 8-bit,
// one sample at 255, a touch that is no clipping.
// explosionBoss.wav: 16-bit, 11025 Hz, its first sample above -40 dBFS at
// 201.8 ms; explosion.wav starts at once and touches no extreme;
// shotPrimary.wav loops cleanly (0.001).
const Recording kRecordings[] = {
    {"alienblaster/sound/alarm.wav", "sound/warning.wav", "189 samples at full scale", true, "clicks where it loops"},
    {"chromium-bsu/wav/power.wav", "sound/stallhorn.wav",
     "clicks where it loops: a jump of 0.20 of full scale, 4.5x its usual step", true, nullptr},
    {"chromium-bsu/wav/exploStd.wav", "sound/hit.wav", "216 samples at full scale", true, nullptr},
    {"chromium-bsu/wav/boom.wav", "sound/bang.wav", "1 at full scale", false, "at full scale"},
    {"alienblaster/sound/explosionBoss.wav", "sound/blast2.wav", "starts 202 ms late", true, nullptr},
    {"alienblaster/sound/explosion.wav", "sound/blast.wav", "0 at full scale", false, "late"},
    {"alienblaster/sound/shotPrimary.wav", "sound/gun.wav", "loop seam 0.001", false, "clicks where it loops"},
};

TEST(RealRecordings, FindingsWhereTheyAreAndNotWhereTheyAreNot) {
  const fs::path games = KOSOUND_GAME_SOUNDS;
  for (const Recording& r : kRecordings)
    if (!fs::exists(games / r.source))
      GTEST_SKIP() << (games / r.source).string() << " is missing: scripts/install-deps recordings";

  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  for (const Recording& r : kRecordings)
    fs::copy_file(games / r.source, dir.path() / r.slot, fs::copy_options::overwrite_existing);
  check::CheckOptions options;
  options.bank = dir.path().string();
  check::CheckReport report;
  {
    tools::SilencedStdout quiet;
    report = check::runCheck(options);
  }
  EXPECT_EQ(report.problems, 0) << "every recording loads";

  for (const Recording& r : kRecordings) {
    SCOPED_TRACE(r.slot);
    bool said = false, measured = false;
    for (const check::SoundFinding& f : report.sounds) {
      if (f.file != r.slot) continue;
      measured |= !f.warning;
      if (f.warning == r.finding && f.text.find(r.says) != std::string::npos) said = true;
      if (f.warning && r.never != nullptr) {
        EXPECT_EQ(f.text.find(r.never), std::string::npos) << f.text;
      }
    }
    EXPECT_TRUE(measured) << "the recording was measured";
    EXPECT_TRUE(said) << r.says << "\n" << check::formatText(report);
  }
}

}  // namespace
}  // namespace kosound::testing
