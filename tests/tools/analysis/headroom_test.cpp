// kosound-check's headroom: the demo flight rendered through the bank, and
// what its mix does past full scale; lowering every file by the figure the
// finding gives, with the sox line it gives or the mend, brings the whole
// flight below full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>

#include "audio/sound_bank.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/check/check.h"
#include "tools/analysis/mend.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

check::CheckReport checked(const check::CheckOptions& options) {
  tools::SilencedStdout quiet;
  return check::runCheck(options);
}

const analysis::SoundFinding* headroomFinding(const check::CheckReport& report) {
  for (const analysis::SoundFinding& f : report.measures.mix)
    if (f.kind == analysis::FindingKind::Headroom) return &f;
  return nullptr;
}

const char* fileOf(const tools::Slot& slot) {
  switch (slot.table) {
    case BankTable::Engine: return kEngineFiles[slot.index];
    case BankTable::Gun: return kGunFiles[slot.index];
    case BankTable::Alarm: return kAlarmFiles[slot.index];
    case BankTable::OneTime: break;
  }
  return kOneTimeFiles[slot.index];
}

// The demo bank with its explosions made 4 dB hotter (below full scale
// still): the flight's mix goes past full scale where the jet, the damage
// sound and the blasts meet.
void hotBank(const fs::path& dir) {
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.string(), message)) << message;
  for (const char* blast : {"blast", "blast2", "blast3", "blast4", "blast5"}) {
    const fs::path file = dir / "sound" / (std::string(blast) + ".wav"), out = dir / "hot.wav";
    ASSERT_EQ(shell("sox -R '" + file.string() + "' '" + out.string() + "' gain 4"), 0);
    fs::rename(out, file);
  }
}

// Each file's level and bits, by file.
std::map<std::string, std::pair<double, int>> levels(const check::CheckReport& report) {
  std::map<std::string, std::pair<double, int>> out;
  for (const analysis::MeasuredFile& m : report.measures.measured)
    out[m.file] = {m.analysis.level(), m.format.bitsPerSample};
  return out;
}

// What clips through DirectSound is said with the files at the peak, and
// one gain for every file of the bank clears it in one step, the advice
// followed with sox (which dithers) or the mend: no sample over full
// scale, no new finding, every file's level lowered by the same figure.
TEST(Headroom, WhatClipsThroughDirectSoundIsMendedInOneStepAndTheBalanceStays) {
  if (shell("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  for (const bool byMend : {false, true}) {
    SCOPED_TRACE(byMend ? "--mend --kind headroom" : "the advice, with sox");
    ScopedWorkDir dir;
    hotBank(dir.path());
    check::CheckOptions options;
    options.bank = dir.path().string();
    const check::CheckReport before = checked(options);
    const analysis::SoundFinding* f = headroomFinding(before);
    ASSERT_NE(f, nullptr) << check::formatText(before);
    EXPECT_TRUE(f->mendable);
    EXPECT_GT(f->figures["samplesOverFullScale"].get<long>(), 0);
    EXPECT_EQ(before.measures.headroom["samplesOverFullScale"], f->figures["samplesOverFullScale"]);
    EXPECT_NE(f->text.find("through DirectSound"), std::string::npos) << f->text;
    EXPECT_NE(before.measures.headroom["limiter"]["frames"].get<long>(), 0)
        << "on Linux the limiter lowered the mix instead";
    EXPECT_EQ(check::exitStatus(before, options), 0) << "a finding, not a problem";
    ASSERT_FALSE(f->files.empty());
    for (const tools::Slot& slot : f->slots) {
      const std::string file = fileOf(slot);
      EXPECT_NE(std::find(f->files.begin(), f->files.end(), file), f->files.end()) << file << " sounds at the peak";
    }
    const double lowerBy = f->figures["lowerByDb"].get<double>();

    if (byMend) {
      tools::SilencedStdout quiet;
      const analysis::MendReport r =
          analysis::mendBank(check::mendOptions(options), {}, analysis::FindingKind::Headroom);
      ASSERT_EQ(r.failures, 0) << analysis::formatMend(r);
    } else {
      const std::size_t gain = f->text.rfind("sox in.wav out.wav gain ");
      ASSERT_NE(gain, std::string::npos) << f->text;
      const std::string effect = f->text.substr(gain + 18, f->text.find(')', gain) - gain - 18);
      EXPECT_NE(f->text.find("lower every file of the bank by"), std::string::npos) << f->text;
      for (const auto& entry : fs::directory_iterator(dir.path() / "sound")) {
        const fs::path out = dir.path() / "lowered.wav";
        ASSERT_EQ(shell("sox -R '" + entry.path().string() + "' '" + out.string() + "' " + effect), 0) << effect;
        fs::rename(out, entry.path());
      }
    }
    const check::CheckReport after = checked(options);
    EXPECT_EQ(headroomFinding(after), nullptr) << check::formatText(after);
    EXPECT_EQ(after.measures.headroom["samplesOverFullScale"], 0);
    EXPECT_LT(after.measures.headroom["peakDbfs"].get<double>(), 0.0);
    EXPECT_EQ(after.warnings, before.warnings - 1) << check::formatText(after);
    const auto was = levels(before), now = levels(after);
    // An 8-bit file's decaying tail rounds to silence a little sooner, which
    // moves its integrated loudness's gate.
    for (const auto& [file, level] : was)
      EXPECT_NEAR(now.at(file).first, level.first - lowerBy, level.second == 8 ? 0.4 : 0.1) << file;
  }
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
  EXPECT_EQ(quiet.measures.headroom["rendered"], true);
  EXPECT_EQ(quiet.measures.headroom["seconds"], 2.0);
  EXPECT_NE(check::formatText(quiet).find("headroom\n    " + options.flight + ", 2.00 s: the mix's peak"),
            std::string::npos)
      << check::formatText(quiet);

  options.flight = (dir.path() / "missing.scenario").string();
  const check::CheckReport missing = checked(options);
  EXPECT_EQ(missing.measures.headroom["rendered"], false);
  EXPECT_EQ(check::exitStatus(missing, options), 1) << "a flight asked for and not there";

  options.headroom = false;
  const check::CheckReport none = checked(options);
  EXPECT_TRUE(none.measures.headroom.is_null());
  EXPECT_EQ(check::formatText(none).find("headroom"), std::string::npos);
}

}  // namespace
}  // namespace kosound::testing
