// kosound-check's headroom: the demo flight rendered through the bank, and
// what its mix does past full scale. The demo bank's own mix goes past it
// where the jet, the damage sound and the blasts meet; lowering the files
// that sound at the peak by the figure the finding gives, with the sox line
// it gives, brings the whole flight below full scale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/sound_bank.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/check/check.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

check::CheckReport checked(const check::CheckOptions& options) {
  tools::SilencedStdout quiet;
  return check::runCheck(options);
}

const check::SoundFinding* headroomFinding(const check::CheckReport& report) {
  for (const check::SoundFinding& f : report.sounds)
    if (f.kind == "headroom") return &f;
  return nullptr;
}

const char* fileOf(const std::string& table, int index) {
  if (table == "engine") return kEngineFiles[index];
  if (table == "gun") return kGunFiles[index];
  if (table == "alarm") return kAlarmFiles[index];
  return kOneTimeFiles[index];
}

TEST(Headroom, TheDemoFlightSaysWhatClipsThroughDirectSoundAndItsAdviceMendsIt) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  check::CheckOptions options;
  options.bank = dir.path().string();
  const check::CheckReport before = checked(options);
  const check::SoundFinding* f = headroomFinding(before);
  ASSERT_NE(f, nullptr) << check::formatText(before);
  EXPECT_TRUE(f->warning);
  EXPECT_FALSE(f->mendable);
  EXPECT_GT(f->figures["samplesOverFullScale"].get<long>(), 0);
  EXPECT_EQ(before.headroom["samplesOverFullScale"], f->figures["samplesOverFullScale"]);
  EXPECT_NE(f->text.find("through DirectSound"), std::string::npos) << f->text;
  EXPECT_NE(before.headroom["limiter"]["frames"].get<long>(), 0) << "on Linux the limiter lowered the mix instead";
  EXPECT_EQ(check::exitStatus(before, options), 0) << "a finding, not a problem";

  // The advice, as the finding gives it, on each file named at the peak.
  const std::size_t gain = f->text.rfind("sox in.wav out.wav gain ");
  ASSERT_NE(gain, std::string::npos) << f->text;
  const std::string effect = f->text.substr(gain + 18, f->text.find(')', gain) - gain - 18);
  ASSERT_FALSE(f->slotKeys.empty());
  for (const auto& key : f->slotKeys) {
    const fs::path file = dir.path() / fileOf(key["table"], key["index"]);
    const fs::path out = dir.path() / "lowered.wav";
    ASSERT_EQ(std::system(("sox '" + file.string() + "' '" + out.string() + "' " + effect).c_str()), 0) << effect;
    fs::rename(out, file);
  }
  const check::CheckReport after = checked(options);
  EXPECT_EQ(headroomFinding(after), nullptr) << check::formatText(after);
  EXPECT_EQ(after.headroom["samplesOverFullScale"], 0);
  EXPECT_LT(after.headroom["peakDbfs"].get<double>(), 0.0);
}

TEST(Headroom, AFlightOfTheMakersOwnOrNone) {
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  check::CheckOptions options;
  options.bank = dir.path().string();

  // The propeller alone stays well below full scale.
  dir.file("quiet.scenario", "end 2\n0..2 SetEngine 3 0 0.5\n");
  options.flight = (dir.path() / "quiet.scenario").string();
  const check::CheckReport quiet = checked(options);
  EXPECT_EQ(headroomFinding(quiet), nullptr);
  EXPECT_EQ(quiet.headroom["rendered"], true);
  EXPECT_EQ(quiet.headroom["seconds"], 2.0);
  EXPECT_NE(check::formatText(quiet).find("headroom\n    " + options.flight + ", 2.00 s: the mix's peak"),
            std::string::npos)
      << check::formatText(quiet);

  options.flight = (dir.path() / "missing.scenario").string();
  const check::CheckReport missing = checked(options);
  EXPECT_EQ(missing.headroom["rendered"], false);
  EXPECT_EQ(check::exitStatus(missing, options), 1) << "a flight asked for and not there";

  options.headroom = false;
  const check::CheckReport none = checked(options);
  EXPECT_TRUE(none.headroom.is_null());
  EXPECT_EQ(check::formatText(none).find("headroom"), std::string::npos);
}

}  // namespace
}  // namespace kosound::testing
