// What kosound-check says about real recordings: sound effects that Debian's
// free games ship (chromium-bsu-data, alienblaster-data; scripts/install-deps
// recordings), dropped into the demo bank under its names, as a sound-pack
// maker would. Each expectation was measured once outside the tool (Python's
// wave module and numpy: the samples at the extremes counted, the first
// sample above -40 dBFS found, the last and first samples of each loop
// printed and looked at) and is written down here with its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <filesystem>
#include <string>

#include "tests/support/tool_run.h"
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
    for (const analysis::MeasuredFile& m : report.measures.measured) {
      if (m.file != r.slot) continue;
      measured = true;
      if (!r.finding && analysis::measuredLine(m.analysis).find(r.says) != std::string::npos) said = true;
      for (const analysis::SoundFinding& f : m.findings) {
        if (r.finding && f.text.find(r.says) != std::string::npos) said = true;
        if (r.never != nullptr) {
          EXPECT_EQ(f.text.find(r.never), std::string::npos) << f.text;
        }
      }
    }
    EXPECT_TRUE(measured) << "the recording was measured";
    EXPECT_TRUE(said) << r.says << "\n" << check::formatText(report);
  }
}

// The guide's runs (docs/sound-packs.md, each block after a "checked"
// mark): every line it quotes is a whole line of what the tool says on the
// same bank, the count it ends with is the tool's; and its CI recipe, run as
// written, passes a clean bank and fails one with a clipped file.
TEST(RealRecordings, TheGuidesRunsAreWhatTheToolSays) {
#if !defined(KOSOUND_OPENAL_REFERENCE)
  GTEST_SKIP() << "this build renders on an OpenAL Soft other than 1.19.x (" KOSOUND_OPENAL_BUILT
                  "): the guide's headroom figures follow 1.19.1's mixing";
#endif
  const fs::path games = KOSOUND_GAME_SOUNDS;
  for (const Recording& r : kRecordings)
    if (!fs::exists(games / r.source)) GTEST_SKIP() << "scripts/install-deps recordings";
  std::ifstream in(KOSOUND_SOUND_PACKS_GUIDE);
  ASSERT_TRUE(in) << KOSOUND_SOUND_PACKS_GUIDE;
  std::map<std::string, std::vector<std::vector<std::string>>> blocks;  // by mark, each block's lines
  std::string line, mark;
  bool inside = false;
  for (std::vector<std::string>* block = nullptr; std::getline(in, line);) {
    if (line.rfind("<!-- checked: ", 0) == 0) {
      mark = line.substr(14, line.size() - 14 - 4);
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inside || !mark.empty()) inside = !inside;
      if (inside) block = &blocks[mark].emplace_back();
      if (!inside) mark.clear();
      continue;
    }
    if (inside && block != nullptr) block->push_back(line);
  }
  for (const char* m : {"real-run", "real-run mend", "real-run headroom", "ci recipe"})
    ASSERT_TRUE(blocks.count(m)) << "no block marked " << m;

  ScopedWorkDir dir;
  std::string message;
  const fs::path bank = dir.path() / "bank";
  ASSERT_TRUE(tools::writeDemoBank(bank.string(), message)) << message;
  for (const Recording& r : kRecordings)
    fs::copy_file(games / r.source, bank / r.slot, fs::copy_options::overwrite_existing);
  const std::string tool = "cd '" + bank.string() + "' && '" + KOSOUND_CHECK_PATH + "'";
  const std::map<std::string, ToolRun> said = {{"real-run", runTool(tool)},
                                               {"real-run mend", runTool(tool + " --mend")},
                                               {"real-run headroom", runTool(tool + " --mend --kind headroom")}};
  for (const auto& [name, run] : said) {
    SCOPED_TRACE(name);
    std::set<std::string> lines;
    std::istringstream out(run.output);
    std::string last;
    for (std::string l; std::getline(out, l);) lines.insert(last = l);
    int counts = 0;
    for (const std::vector<std::string>& block : blocks.at(name)) {
      for (const std::string& quoted : block) {
        if (quoted.rfind("$ ", 0) == 0 || quoted == "...") continue;
        EXPECT_TRUE(lines.count(quoted)) << quoted << "\n" << run.output;
      }
      // A block that ends with the tool's count ends as the tool does.
      const std::string& end = block.back();
      if (end.rfind("no problems", 0) == 0 || end.find(" written") != std::string::npos) {
        ++counts;
        EXPECT_EQ(end, last) << "the count it ends with";
      }
    }
    EXPECT_GT(counts, 0) << "the guide gives the count";
  }

  // The recipe, as written, with kosound-check on the path.
  const fs::path recipe = dir.path() / "ci.sh";
  {
    std::ofstream script(recipe);
    for (const std::string& l : blocks.at("ci recipe").front()) script << l << "\n";
  }
  const std::string path = fs::path(KOSOUND_CHECK_PATH).parent_path().string();
  auto ci = [&](const fs::path& where) {
    return runTool("cd '" + where.string() + "' && PATH='" + path + "':\"$PATH\" sh '" + recipe.string() + "'").status;
  };
  const fs::path clean = dir.path() / "clean";
  ASSERT_TRUE(tools::writeDemoBank(clean.string(), message)) << message;
  EXPECT_EQ(ci(clean), 0) << "the demo bank is a clean example";
  EXPECT_TRUE(fs::exists(clean / "check.json"));
  fs::copy_file(games / "chromium-bsu/wav/exploStd.wav", clean / "sound" / "hit.wav",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(ci(clean), 1) << "a clipped hit fails";
}

// What a sound editor does to a real recording, as a sound-pack maker would
// do it with sox, and what the tool then says: a loop faded at its ends
// (alienblaster's alarm.wav, faded over 150 ms: measured outside the tool,
// its last 50 ms window at -28.4 dBFS against the loop's 10th percentile at
// -15.5), the same clipped siren lowered by 3 dB (25 runs of two equal
// samples at -3.0 dBFS, where it stood at full scale), an explosion trimmed
// at a loud sample (alienblaster's explosion.wav from 50 ms: its first
// sample 0.97); and the fade-in the advice gives, which mends the last.
TEST(RealRecordings, WhatAnEditorDidIsHeardAndItsMendTakes) {
  const fs::path games = KOSOUND_GAME_SOUNDS;
  const fs::path alarm = games / "alienblaster/sound/alarm.wav", explosion = games / "alienblaster/sound/explosion.wav";
  if (!fs::exists(alarm) || !fs::exists(explosion)) GTEST_SKIP() << "scripts/install-deps recordings";
  if (shell("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(tools::writeDemoBank(dir.path().string(), message)) << message;
  const std::string sound = (dir.path() / "sound").string();
  // -R: the same dither each run, so that each fixture is one file.
  auto sox = [](const std::string& words) { return shell("sox -R " + words + " 2> /dev/null"); };
  ASSERT_EQ(sox("'" + alarm.string() + "' '" + sound + "/warning.wav' fade t 0.15 -0 0.15"), 0);
  ASSERT_EQ(sox("'" + alarm.string() + "' '" + sound + "/stallhorn.wav' vol -3dB"), 0);
  ASSERT_EQ(sox("-D '" + alarm.string() + "' '" + sound + "/gearhorn.wav' vol -3dB"), 0);  // no dither
  ASSERT_EQ(sox("'" + explosion.string() + "' '" + sound + "/hit.wav' trim 0.05"), 0);
  ASSERT_EQ(sox("'" + sound + "/hit.wav' '" + sound + "/damage.wav' fade t 0.005"), 0);

  check::CheckOptions options;
  options.bank = dir.path().string();
  check::CheckReport report;
  {
    tools::SilencedStdout quiet;
    report = check::runCheck(options);
  }
  EXPECT_EQ(report.problems, 0) << "every file sox wrote loads";
  auto says = [&](const std::string& file, const std::string& words) {
    for (const analysis::SoundFinding* f : report.measures.findings())
      if (f->file == file && f->text.find(words) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(says("sound/warning.wav", "dips 1")) << check::formatText(report);
  EXPECT_TRUE(says("sound/stallhorn.wav", "flat tops at its peak (-3.0 dBFS)")) << check::formatText(report);
  EXPECT_FALSE(says("sound/stallhorn.wav", "dips")) << "a steady siren does not dip at its turn";
  // sox's dither (one step each way) leaves the flattened crests as many as
  // a plain gain does.
  std::uint64_t dithered = 0, plain = 0;
  for (const analysis::MeasuredFile& m : report.measures.measured) {
    if (m.file == "sound/stallhorn.wav") dithered = m.analysis.flatTops;
    if (m.file == "sound/gearhorn.wav") plain = m.analysis.flatTops;
  }
  EXPECT_GE(plain, analysis::Thresholds::kFlatTops);
  EXPECT_GE(dithered * 5, plain * 4) << dithered << " flat tops with dither, " << plain << " without";
  EXPECT_TRUE(says("sound/hit.wav", "starts hard: its first sample is a step of 0.97")) << check::formatText(report);
  EXPECT_FALSE(says("sound/damage.wav", "starts hard")) << "the fade-in mends it";
}

// A long recording with minutes of digital silence in it, copied sparse
// (cp --sparse=always makes holes of the runs of zero bytes: the same file,
// byte for byte), is the same sound to the plug-in and the check: loaded
// whole, measured alike, no seam or cut made up from where its data ends.
TEST(RealRecordings, ARecordingStoredSparseIsHeardWhole) {
  const fs::path alarm = fs::path(KOSOUND_GAME_SOUNDS) / "alienblaster/sound/alarm.wav";
  if (!fs::exists(alarm)) GTEST_SKIP() << "scripts/install-deps recordings";
  ScopedWorkDir dir;
  std::string message;
  const fs::path dense = dir.path() / "dense", sparse = dir.path() / "sparse";
  ASSERT_TRUE(tools::writeDemoBank(dense.string(), message)) << message;
  ASSERT_TRUE(tools::writeDemoBank(sparse.string(), message)) << message;
  // The siren, 200 s of silence, the siren: 16-bit 11025 Hz mono.
  const Bytes wav = readBytes(alarm);
  const auto data = std::search(wav.begin(), wav.end(), std::begin("data"), std::end("data") - 1);
  ASSERT_NE(data, wav.end());
  const Bytes siren(data + 8, wav.end());
  Bytes samples = siren;
  samples.resize(samples.size() + 200 * 11025 * 2, 0);
  samples.insert(samples.end(), siren.begin(), siren.end());
  writeBytes(dense / "sound/warning.wav", pcmWav(PcmSpec{1, 1, 11025, 16}, samples));
  ASSERT_EQ(shell("cp --sparse=always '" + (dense / "sound/warning.wav").string() + "' '" +
                  (sparse / "sound/warning.wav").string() + "'"),
            0);
  ASSERT_EQ(readBytes(sparse / "sound/warning.wav"), readBytes(dense / "sound/warning.wav"));
  struct stat s;
  ASSERT_EQ(stat((sparse / "sound/warning.wav").c_str(), &s), 0);
  if (static_cast<std::uint64_t>(s.st_blocks) * 512 * 2 > static_cast<std::uint64_t>(s.st_size))
    GTEST_SKIP() << "this file system made no holes";

  auto said = [](const fs::path& bank) {
    check::CheckOptions options;
    options.bank = bank.string();
    options.headroom = false;
    tools::SilencedStdout quiet;
    const check::CheckReport report = check::runCheck(options);
    std::string out;
    for (const check::Finding& f : report.bank)
      if (f.subject == "sound/warning.wav") out += f.text + "\n";
    for (const analysis::MeasuredFile& m : report.measures.measured)
      if (m.file == "sound/warning.wav") {
        out += analysis::measuredLine(m.analysis) + "\n";
        for (const analysis::SoundFinding& f : m.findings) out += f.text + "\n";
      }
    return out;
  };
  const std::string heard = said(sparse);
  EXPECT_EQ(heard, said(dense));
  EXPECT_NE(heard.find("210.1"), std::string::npos) << "its whole length\n" << heard;
  EXPECT_EQ(heard.find("truncated"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("dips"), std::string::npos) << heard;
}

}  // namespace
}  // namespace kosound::testing
