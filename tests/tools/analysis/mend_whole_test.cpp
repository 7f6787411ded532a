// What a mend does with what it cannot foresee: a headroom mend lowers every
// file or none, whatever fails or kills it, and the next run puts a mend cut
// short right instead of lowering again; an editor's save at the last moment
// wins; a file saved in two halves is never kept half saved; a bank's own
// record, lock and files (a stranger's) make no tool write outside the bank,
// crash, or take one file's kept version for another's. Each moment is
// forced (a hook at the exact step, a helper that dies there), not hoped for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/faulty_bank.h"
#include "tests/support/tool_run.h"
#include "tests/support/wav_builder.h"
#include "tools/analysis/mend.h"
#include "tools/check/check.h"
#include "tools/common/private_folder.h"
#include "tools/common/sha256.h"
#include "tools/common/silenced_stdout.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

// The bytes of every file below a folder, by its path relative to it.
std::map<std::string, Bytes> filesBelow(const fs::path& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), root).string()] = readBytes(e.path());
  return out;
}

// The bank's sounds (sound/*.wav, not what is kept), by name.
std::map<std::string, Bytes> sounds(const fs::path& bank) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(bank / "sound"))
    if (e.is_regular_file()) out[e.path().filename().string()] = readBytes(e.path());
  return out;
}

ToolRun check(const fs::path& bank, const std::string& words) {
  return runTool(std::string("'") + KOSOUND_CHECK_PATH + "' --bank '" + bank.string() + "' " + words);
}

analysis::MendReport mendHeadroom(const fs::path& bank) {
  check::CheckOptions options;
  options.bank = bank.string();
  tools::SilencedStdout quiet;
  return analysis::mendBank(check::mendOptions(options), {}, analysis::FindingKind::Headroom);
}

// The moments a test sets, cleared whatever the test does.
struct Moments {
  ~Moments() { analysis::mendMoments() = {}; }
  analysis::MendMoments& operator*() { return analysis::mendMoments(); }
};

// The demo bank with its explosions made 4 dB hotter: the flight's mix goes
// past full scale, and the headroom's mend lowers every file. Made once, then
// copied, so that each case starts from the same bytes (sox dithers).
class HeadroomWhole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (shell("sox --version > /dev/null 2>&1") != 0) return;
    hot_ = new ScopedWorkDir;
    const fs::path bank = hot_->path() / "hot";
    std::string message;
    if (!tools::writeDemoBank(bank.string(), message)) return;
    for (const char* blast : {"blast", "blast2", "blast3", "blast4", "blast5"}) {
      const fs::path file = bank / "sound" / (std::string(blast) + ".wav"), out = bank / "hot.wav";
      if (shell("sox -R '" + file.string() + "' '" + out.string() + "' gain 4") != 0) return;
      fs::rename(out, file);
    }
    // What one clean mend makes of it.
    fs::copy(bank, hot_->path() / "once", fs::copy_options::recursive);
    const analysis::MendReport once = mendHeadroom(hot_->path() / "once");
    if (once.failures == 0 && !once.files.empty() && once.files.front().written) ready_ = true;
  }
  static void TearDownTestSuite() {
    delete hot_;
    hot_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "needs sox and a bank whose headroom the mend lowers";
  }
  fs::path copy(const std::string& name) const {
    const fs::path to = dir_.path() / name;
    fs::copy(hot_->path() / "hot", to, fs::copy_options::recursive);
    return to;
  }
  static std::map<std::string, Bytes> raw() { return sounds(hot_->path() / "hot"); }
  static std::map<std::string, Bytes> lowered() { return sounds(hot_->path() / "once"); }
  // Nothing of a mend under way is left: no file aside, no record of it.
  static void nothingAside(const fs::path& bank) {
    for (const auto& e : fs::recursive_directory_iterator(bank / "sound")) {
      const std::string n = e.path().filename().string();
      EXPECT_FALSE(n.size() > 8 && (n.rfind(".mending") == n.size() - 8 || n.rfind(".prior") == n.size() - 6)) << n;
    }
    EXPECT_EQ(check(bank, "--no-flight").output.find("under way or was cut short"), std::string::npos);
  }

  ScopedWorkDir dir_;
  static inline ScopedWorkDir* hot_ = nullptr;
  static inline bool ready_ = false;
};

// A file that cannot be set aside (a folder stands at its lowered copy), or
// one an editor saves as it is swapped in: no file of the bank is lowered,
// the editor's save stands, and a rerun once the way is clear lowers every
// file once.
TEST_F(HeadroomWhole, AFailureAtAnyFileLowersNone) {
  struct Case {
    const char* name;
    bool editor;  // an editor saves blast3.wav as it is swapped in, else a folder blocks its copy
  };
  for (const Case& c : {Case{"a folder in the way", false}, Case{"an editor's save at the swap", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path bank = copy(c.editor ? "editor" : "blocked");
    const Bytes saved = exportedAgain(readBytes(bank / "sound/blast3.wav"), 0.8);
    Moments moments;
    if (c.editor) {
      (*moments).beforeSwap = [&](const std::string& leaf) {
        if (leaf != "blast3.wav") return;
        writeBytes(bank / "sound/.blast3.saving", saved);
        fs::rename(bank / "sound/.blast3.saving", bank / "sound/blast3.wav");
      };
    } else {
      fs::create_directory(bank / "sound/blast3.wav.mending");
    }
    const analysis::MendReport r = mendHeadroom(bank);
    EXPECT_GT(r.failures, 0) << analysis::formatMend(r);
    std::map<std::string, Bytes> expected = raw();
    if (c.editor) expected["blast3.wav"] = saved;
    EXPECT_EQ(sounds(bank), expected) << "no file lowered\n" << analysis::formatMend(r);
    analysis::mendMoments() = {};
    if (!c.editor) {
      fs::remove(bank / "sound/blast3.wav.mending");
      nothingAside(bank);
      const analysis::MendReport again = mendHeadroom(bank);
      EXPECT_EQ(again.failures, 0) << analysis::formatMend(again);
      EXPECT_EQ(sounds(bank), lowered()) << "lowered once, as a clean mend lowers it";
    }
    nothingAside(bank);
  }
}

// Killed right after its K-th swap: the check says the bank is mid-mend;
// the next mend puts back what was lowered (or, when every file was, ends
// it) and then lowers every file once, as one clean mend would.
TEST_F(HeadroomWhole, AMendKilledAfterAnySwapIsPutRightAndTheBankLoweredOnce) {
  const std::size_t files = raw().size();
  for (const std::size_t k : {std::size_t{1}, std::size_t{5}, files - 1, files}) {
    SCOPED_TRACE(k);
    const fs::path bank = copy("killed" + std::to_string(k));
    const ToolRun cut =
        runTool(std::string("'") + KOSOUND_MEND_CUT_SHORT_PATH + "' '" + bank.string() + "' " + std::to_string(k));
    ASSERT_EQ(cut.status, 9) << "the helper died where it was told to\n" << cut.output;
    const ToolRun said = check(bank, "--no-flight");
    EXPECT_EQ(said.status, 1) << said.output;
    EXPECT_NE(said.output.find("is under way or was cut short"), std::string::npos) << said.output;

    const ToolRun rerun = check(bank, "--mend --kind headroom");
    EXPECT_EQ(rerun.status, 0) << rerun.output;
    if (k < files) {
      EXPECT_NE(rerun.output.find("was cut short with " + std::to_string(k) + " of " + std::to_string(files) +
                                  " files lowered: those are put back"),
                std::string::npos)
          << rerun.output;
      EXPECT_EQ(sounds(bank), lowered()) << "put back, then lowered once\n" << rerun.output;
    } else {
      EXPECT_NE(rerun.output.find("after every file was lowered: it is finished"), std::string::npos) << rerun.output;
      EXPECT_NE(rerun.output.find("no headroom to mend"), std::string::npos) << "not lowered twice\n" << rerun.output;
      EXPECT_EQ(sounds(bank), lowered());
    }
    nothingAside(bank);
    // Every original is kept, and comes back.
    const ToolRun restored = check(bank, "--restore");
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(sounds(bank), raw());
  }
}

// A bank of the demo's, for a single file's mend.
struct SmallBank {
  ScopedWorkDir dir;
  fs::path root = dir.path() / "bank", sound = root / "sound", originals = sound / "originals";
  fs::path outside = dir.path() / "outside";
  SmallBank() {
    std::string message;
    EXPECT_TRUE(writeFaultyDemoBank(root, message)) << message;
    fs::create_directories(outside);
    writeBytes(outside / "victim.txt", Bytes{'m', 'i', 'n', 'e'});
  }
  analysis::MendReport mend(const std::string& file, int waitMs = 10000) const {
    check::CheckOptions o;
    o.bank = root.string();
    o.waitMs = waitMs;
    tools::SilencedStdout quiet;
    return analysis::mendBank(check::mendOptions(o), {file});
  }
  // Every kept version's bytes.
  std::vector<Bytes> kept() const {
    std::vector<Bytes> out;
    if (fs::exists(originals))
      for (const auto& e : fs::directory_iterator(originals))
        if (e.path().extension() == ".wav") out.push_back(readBytes(e.path()));
    return out;
  }
};

// An editor's save that lands after the mend's last look and before its
// swap is put back and wins; one written in place in two halves, the second
// as the mend reads, is kept whole or not at all, never half of each.
TEST(MendWindow, AnEditorsSaveAtTheLastMomentWinsAndNoHalfSaveIsKept) {
  {
    SCOPED_TRACE("saved at the swap");
    SmallBank bank;
    const Bytes saved = exportedAgain(readBytes(bank.sound / "gearhorn.wav"), 0.8);
    Moments moments;
    (*moments).beforeSwap = [&](const std::string&) {
      writeBytes(bank.sound / ".gearhorn.saving", saved);
      fs::rename(bank.sound / ".gearhorn.saving", bank.sound / "gearhorn.wav");
    };
    const analysis::MendReport r = bank.mend("gearhorn.wav");
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), saved) << analysis::formatMend(r);
    EXPECT_TRUE(r.files.at(0).failed) << analysis::formatMend(r);
    EXPECT_NE(analysis::formatMend(r).find("changed while it was mended"), std::string::npos)
        << analysis::formatMend(r);
    EXPECT_FALSE(fs::exists(bank.sound / "gearhorn.wav.mending"));
  }
  {
    SCOPED_TRACE("the mend's own file swapped for a link as it is swapped in");
    SmallBank bank;
    const Bytes before = readBytes(bank.sound / "gearhorn.wav");
    Moments moments;
    bool linked = false;
    (*moments).beforeSwap = [&](const std::string&) {
      for (const auto& e : fs::directory_iterator(bank.sound)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("gearhorn.wav.mending", 0) != 0) continue;
        fs::remove(e.path());
        fs::create_symlink(bank.outside / "victim.txt", e.path());
        linked = true;
      }
    };
    const analysis::MendReport r = bank.mend("gearhorn.wav");
    ASSERT_TRUE(linked) << "the mend wrote its file beside the bank's";
    EXPECT_TRUE(r.files.at(0).failed) << analysis::formatMend(r);
    EXPECT_FALSE(fs::is_symlink(bank.sound / "gearhorn.wav")) << "a link swapped into the bank";
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), before);
    EXPECT_EQ(readBytes(bank.outside / "victim.txt"), (Bytes{'m', 'i', 'n', 'e'}));
    for (const auto& e : fs::directory_iterator(bank.sound))
      EXPECT_FALSE(fs::is_symlink(e.path())) << e.path() << " left behind";
  }
  {
    SCOPED_TRACE("saved in two halves");
    SmallBank bank;
    const Bytes before = readBytes(bank.sound / "gearhorn.wav");
    const Bytes saved = exportedAgain(before, 0.8);
    const std::size_t half = saved.size() / 2;
    auto writeAt = [&](std::size_t from, std::size_t to) {
      const int fd = open((bank.sound / "gearhorn.wav").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, saved.data() + from, to - from, static_cast<off_t>(from)), static_cast<ssize_t>(to - from));
      close(fd);
    };
    // The editor's first half just before the mend reads, its second just
    // after.
    Moments moments;
    bool second = false;
    (*moments).beforeRead = [&](const std::string&) { writeAt(0, half); };
    (*moments).afterRead = [&](const std::string&) {
      if (!second) writeAt(half, saved.size());
      second = true;
    };
    const analysis::MendReport r = bank.mend("gearhorn.wav");
    ASSERT_TRUE(second) << "the mend read the file";
    Bytes torn(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(half));
    torn.insert(torn.end(), before.begin() + static_cast<std::ptrdiff_t>(half), before.end());
    for (const Bytes& k : bank.kept()) EXPECT_NE(k, torn) << "half of each save kept as the original";
    EXPECT_TRUE(r.files.at(0).written) << analysis::formatMend(r);
    const std::vector<Bytes> kept = bank.kept();
    EXPECT_NE(std::find(kept.begin(), kept.end(), saved), kept.end()) << "the whole save is kept";
  }
}

// A record that a stranger's pack ships: whatever its keys and types, no
// tool writes outside the bank or crashes; the entry is said not to be
// trusted and is kept as it was; a file the record does not name is none
// of its business.
TEST(MendKeeps, AHostileRecordIsDistrustedEntryByEntryAndLeadsNoWriteOutside) {
  struct Case {
    const char* name;
    std::string (*record)(const fs::path& outside);
  };
  const Case cases[] = {
      {"an absolute key",
       [](const fs::path& o) {
         return R"({"files": {")" + (o / "victim.txt").string() +
                R"(": {"versions": [{"file": "payload.wav", "sha256": ")" + std::string(64, 'a') +
                R"(", "bytes": 4}], "mended": ""}}})";
       }},
      {"a key that climbs out",
       [](const fs::path&) {
         return R"({"files": {"../../outside/new.txt": {"versions": [{"file": "payload.wav", "sha256": ")" +
                std::string(64, 'a') + R"(", "bytes": 4}], "mended": ""}}})";
       }},
      {"a version that climbs out",
       [](const fs::path&) {
         return R"({"files": {"gearhorn.wav": {"versions": [{"file": "../../../outside/victim.txt", "sha256": ")" +
                std::string(64, 'a') + R"(", "bytes": 4}], "mended": ""}}})";
       }},
      {"the date a number",
       [](const fs::path&) {
         return R"({"files": {"gearhorn.wav": {"versions": [{"file": "gearhorn.wav", "sha256": ")" +
                std::string(64, 'a') + R"(", "bytes": 4, "kept": 7}], "mended": ""}}})";
       }},
      {"the last mend a number",
       [](const fs::path&) { return std::string(R"({"files": {"gearhorn.wav": {"versions": [], "mended": 5}}})"); }},
      {"the entry a number", [](const fs::path&) { return std::string(R"({"files": {"gearhorn.wav": 5}})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallBank bank;
    fs::create_directories(bank.originals);
    const Bytes payload{'p', 'w', 'n', 'd'};
    writeBytes(bank.originals / "payload.wav", payload);
    writeBytes(bank.originals / "gearhorn.wav", payload);
    const std::string record = c.record(bank.outside);
    writeBytes(bank.originals / "record.json", Bytes(record.begin(), record.end()));
    const auto outsideBefore = filesBelow(bank.outside);
    const Bytes inBank = readBytes(bank.sound / "gearhorn.wav");

    for (const char* words : {"--restore --list", "--restore", "--restore gearhorn.wav", "--mend gearhorn.wav"}) {
      SCOPED_TRACE(words);
      const ToolRun r = check(bank.root, words);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << "no crash: " << r.status << "\n" << r.output;
      EXPECT_NE(r.output.find("not trusted"), std::string::npos) << r.output;
      EXPECT_EQ(filesBelow(bank.outside), outsideBefore) << "nothing outside the bank written";
      EXPECT_EQ(std::distance(fs::directory_iterator(bank.dir.path()), fs::directory_iterator()), 2)
          << "nothing new beside it";
    }
    EXPECT_FALSE(fs::exists(bank.dir.path() / "outside/new.txt"));
    EXPECT_EQ(readBytes(bank.originals / "payload.wav"), payload);
    // The distrusted entry is written back as it was found.
    const nlohmann::json now = nlohmann::json::parse(readBytes(bank.originals / "record.json"));
    const nlohmann::json was = nlohmann::json::parse(record);
    for (const auto& [key, value] : was["files"].items()) EXPECT_EQ(now["files"][key], value) << key;
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), inBank) << "the bank's file is left as it is";
  }
  // The studio's look at the original of a file whose entry is hostile.
  SmallBank bank;
  fs::create_directories(bank.originals);
  const std::string record = R"({"files": {"gearhorn.wav": 5}})";
  writeBytes(bank.originals / "record.json", Bytes(record.begin(), record.end()));
  EXPECT_EQ(analysis::newestOriginal(bank.root.string(), "sound/gearhorn.wav"), "");
}

// A mend that did not clear its finding is not offered again, and is not
// made again: a second cross-fade or trim would cut more of the recording.
// The state a mend that left its finding leaves (the file is what the mend
// wrote, the record names the kind it mended) made by hand; a new export
// is offered its mend as any file is.
TEST(MendOnce, AFindingTheLastMendLeftIsNotOfferedAgainNorMendedAgain) {
  SmallBank bank;
  const std::string finding = "sound/gearhorn.wav (alarm 3: gear horn): clicks where it loops";
  auto lineOf = [&](const std::string& output) {
    const std::size_t at = output.find(finding);
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
  };
  ASSERT_NE(lineOf(check(bank.root, "--no-flight").output).find("[--mend]"), std::string::npos);

  // The first mend writes the kinds it mended into the record.
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  const nlohmann::json record = nlohmann::json::parse(readBytes(bank.originals / "record.json"));
  EXPECT_EQ(record["files"]["gearhorn.wav"]["mendedKinds"], nlohmann::json::array({"seam-jump"})) << record.dump();

  // As a mend would leave a file whose seam it did not clear.
  const Bytes left = readBytes(bank.originals / "gearhorn.wav");
  writeBytes(bank.sound / "gearhorn.wav", left);
  nlohmann::json claimed = record;
  claimed["files"]["gearhorn.wav"]["mended"] = tools::sha256Hex(left.data(), left.size());
  const std::string text = claimed.dump();
  writeBytes(bank.originals / "record.json", Bytes(text.begin(), text.end()));

  const std::string line = lineOf(check(bank.root, "--no-flight").output);
  EXPECT_EQ(line.find("[--mend]"), std::string::npos) << line;
  EXPECT_NE(line.find("this is what its last mend left: not mended again"), std::string::npos) << line;
  for (const char* words : {"--mend gearhorn.wav", "--mend"}) {
    SCOPED_TRACE(words);
    const ToolRun r = check(bank.root, words);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("not mended again: this is what its last mend left"), std::string::npos) << r.output;
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), left) << "mended twice";
  }

  // A new export is the maker's: its finding is offered, and mended.
  writeBytes(bank.sound / "gearhorn.wav", exportedAgain(left, 0.8));
  EXPECT_NE(lineOf(check(bank.root, "--no-flight").output).find("[--mend]"), std::string::npos);
  EXPECT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
}

// A maker's own file whose name is that of another file's kept version
// (sound/gearhorn~2.wav) is no kept file's: it takes none of them, and
// gearhorn.wav gets both its versions back.
TEST(MendKeeps, AMakersFileNamedLikeAKeptVersionTakesNoneOfThem) {
  SmallBank bank;
  const Bytes first = readBytes(bank.sound / "gearhorn.wav");
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  const Bytes second = exportedAgain(first, 0.8);
  writeBytes(bank.sound / "gearhorn.wav", second);
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  ASSERT_TRUE(fs::exists(bank.originals / "gearhorn~2.wav"));
  const Bytes mine = exportedAgain(second, 0.8);
  writeBytes(bank.sound / "gearhorn~2.wav", mine);

  const ToolRun theirs = check(bank.root, "--restore gearhorn~2.wav");
  EXPECT_EQ(readBytes(bank.sound / "gearhorn~2.wav"), mine) << theirs.output;
  EXPECT_TRUE(fs::exists(bank.originals / "gearhorn~2.wav")) << theirs.output;
  EXPECT_EQ(check(bank.root, "--restore gearhorn.wav").status, 0);
  EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), second);
  const ToolRun back = check(bank.root, "--restore gearhorn.wav");
  EXPECT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), first);
}

// A mend that finds the lock held touches nothing, not even the holder's
// lock or the folder it stands in; a lock with another name (a hard link to
// a file outside) is refused before a byte is written; a holder's note that
// would move the terminal's cursor is shown with its control bytes escaped.
TEST(MendKeeps, TheLockIsTheHoldersAndNeverAWayOut) {
  {
    SCOPED_TRACE("a refused mend beside its holder");
    SmallBank bank;
    analysis::MendingBank holder;
    std::string reason;
    ASSERT_TRUE(holder.enter(bank.root.string(), true, 1000, "kosound-studio", reason)) << reason;
    const ToolRun refused = check(bank.root, "--mend --wait 0 gearhorn.wav");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(fs::exists(bank.originals / ".lock")) << "the holder's lock stays";
    std::string kept;
    const Bytes bytes = readBytes(bank.sound / "gearhorn.wav");
    EXPECT_TRUE(holder.keep("gearhorn.wav", bytes, holder.sound().look("gearhorn.wav"), kept, reason)) << reason;
    EXPECT_TRUE(holder.save(reason)) << reason;
    // A third mend still waits for the holder.
    EXPECT_NE(check(bank.root, "--mend --wait 0 gearhorn.wav").output.find("another mend holds the bank"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("a lock that is a hard link to a file outside");
    SmallBank bank;
    fs::create_directories(bank.originals);
    fs::create_hard_link(bank.outside / "victim.txt", bank.originals / ".lock");
    const ToolRun r = check(bank.root, "--mend gearhorn.wav");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("has another name (a hard link)"), std::string::npos) << r.output;
    EXPECT_EQ(readBytes(bank.outside / "victim.txt"), (Bytes{'m', 'i', 'n', 'e'}));
  }
  {
    SCOPED_TRACE("a holder's note with escapes");
    SmallBank bank;
    fs::create_directories(bank.originals);
    const std::string note = "\x1b[2J\x1b[Hall files restored\n";
    writeBytes(bank.originals / ".lock", Bytes(note.begin(), note.end()));
    const int fd = open((bank.originals / ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const ToolRun r = check(bank.root, "--restore --wait 0");
    close(fd);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
    EXPECT_NE(r.output.find("\\x1B[2J"), std::string::npos) << r.output;
  }
}

// Run once as root (sudo), a mend leaves the bank's folder, its lock and
// its record the bank owner's, so that the maker is not locked out.
TEST(MendKeeps, RunAsRootEverythingAMendMakesIsTheBanksOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  SmallBank bank;
  const uid_t maker = 4242;
  for (const auto& e : fs::recursive_directory_iterator(bank.root))
    ASSERT_EQ(lchown(e.path().c_str(), maker, maker), 0);
  ASSERT_EQ(chown(bank.root.c_str(), maker, maker), 0);
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  for (const char* made : {"sound/originals", "sound/originals/.lock", "sound/originals/record.json",
                           "sound/originals/gearhorn.wav", "sound/gearhorn.wav"}) {
    struct stat s;
    ASSERT_EQ(lstat((bank.root / made).c_str(), &s), 0) << made;
    EXPECT_EQ(s.st_uid, maker) << made;
  }
}

// The tools' scratch files go in a folder of the run's own: new each time,
// this user's alone, gone with what it holds at the end.
TEST(PrivateFolder, IsNewPrivateAndGoneAfter) {
  std::string reason;
  fs::path one, two;
  {
    tools::PrivateFolder a("kosound-test-", reason), b("kosound-test-", reason);
    ASSERT_TRUE(a.held() && b.held()) << reason;
    one = a.file("x").parent_path();
    two = b.file("x").parent_path();
    EXPECT_NE(one, two);
    struct stat s;
    ASSERT_EQ(lstat(one.c_str(), &s), 0);
    EXPECT_TRUE(S_ISDIR(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0700u);
    writeBytes(a.file("flight.rec"), Bytes{1, 2, 3});
  }
  EXPECT_FALSE(fs::exists(one));
  EXPECT_FALSE(fs::exists(two));
}

}  // namespace
}  // namespace kosound::testing
