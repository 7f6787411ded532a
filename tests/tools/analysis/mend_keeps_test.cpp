// What a mend and a restore keep: every version of a file the maker had, byte
// for byte, whatever stands in sound/originals/ and whatever races them; no
// byte outside sound/ changed; the tool saying what it did. Races are driven
// by a helper process (a fork that only makes links, renames and writes)
// within bounded rounds and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using Clock = std::chrono::steady_clock;

// Every file below root but those in sound/, by its bytes (a link by where
// it leads): what a mend must leave as it was.
std::map<std::string, std::string> outsideSound(const fs::path& root, const fs::path& sound) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (p == sound) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      out[p.string()] = "-> " + fs::read_symlink(p).string();
    else if (it->is_regular_file()) {
      const Bytes b = readBytes(p);
      out[p.string()] = std::string(b.begin(), b.end());
    }
  }
  return out;
}

// The paths whose bytes differ between two such snapshots, or empty.
std::string changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, bytes] : before) {
    const auto it = after.find(path);
    if (it == after.end())
      out += path + " is gone\n";
    else if (it->second != bytes)
      out += path + " changed\n";
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) out += path + " is new\n";
  return out;
}

struct Bank {
  ScopedWorkDir dir;
  fs::path root = dir.path() / "bank", sound = root / "sound", originals = sound / "originals";
  fs::path outside = dir.path() / "outside";
  Bank() {
    std::string message;
    EXPECT_TRUE(writeFaultyDemoBank(root, message)) << message;
    fs::create_directories(outside);
    writeBytes(outside / "keep.wav", readBytes(sound / "gearhorn.wav"));
  }
  check::CheckOptions options(int waitMs = 10000) const {
    check::CheckOptions o;
    o.bank = root.string();
    o.waitMs = waitMs;
    return o;
  }
  analysis::MendReport mend(const std::string& file) const {
    tools::SilencedStdout quiet;
    return analysis::mendBank(check::mendOptions(options()), {file});
  }
  analysis::MendReport restore(const std::string& file) const {
    tools::SilencedStdout quiet;
    return analysis::restoreBank(check::mendOptions(options()), {file});
  }
  ToolRun tool(const std::string& words) const {
    return runTool(std::string("'") + KOSOUND_CHECK_PATH + "' --bank '" + root.string() + "' " + words);
  }
};

std::string said(const analysis::MendReport& r) { return analysis::formatMend(r); }

// Bytes written to a file by system calls alone: what a forked helper of a
// process with threads may do (no allocation, no stream).
void rawWrite(const char* path, const Bytes& bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The names a racer works with, made before it forks.
struct RacePaths {
  std::string mending, partial, originals, away, outside, outsideFile;
  explicit RacePaths(const fs::path& sound, const fs::path& outsideFolder)
      : mending((sound / "gearhorn.wav.mending").string()),
        partial((sound / "originals" / "gearhorn.wav.partial").string()),
        originals((sound / "originals").string()),
        away((sound / "originals.away").string()),
        outside(outsideFolder.string()),
        outsideFile((outsideFolder / "keep.wav").string()) {}
};

// A helper process that does one thing over and over until it is told to
// stop or its time is up.
class Racer {
 public:
  template <typename Step>
  Racer(double seconds, Step step) {
    pid_ = fork();
    if (pid_ == 0) {
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) step();
      _exit(0);
    }
  }
  ~Racer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST(MendKeeps, ASecondMendAfterANewExportKeepsItAndEveryVersionComesBack) {
  Bank bank;
  const Bytes first = readBytes(bank.sound / "gearhorn.wav");
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  const Bytes mendedFirst = readBytes(bank.sound / "gearhorn.wav");

  // A mend of the tool's own output keeps nothing more.
  const Bytes second = exportedAgain(first, 0.8);
  writeBytes(bank.sound / "gearhorn.wav", second);
  const analysis::MendReport again = bank.mend("gearhorn.wav");
  ASSERT_EQ(again.failures, 0) << said(again);
  EXPECT_NE(said(again).find("a new export?): kept in sound/originals/gearhorn~2.wav"), std::string::npos)
      << said(again);
  EXPECT_EQ(readBytes(bank.originals / "gearhorn.wav"), first);
  EXPECT_EQ(readBytes(bank.originals / "gearhorn~2.wav"), second);
  EXPECT_NE(readBytes(bank.sound / "gearhorn.wav"), mendedFirst);

  const ToolRun list = bank.tool("--restore --list gearhorn.wav");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("sound/originals/gearhorn.wav  "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("sound/originals/gearhorn~2.wav  "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("(the newest: --restore puts it back)"), std::string::npos) << list.output;

  // The newest first, then the one before it: the file in the bank, no
  // mend's, is kept before it goes.
  analysis::MendReport r = bank.restore("gearhorn.wav");
  ASSERT_EQ(r.failures, 0) << said(r);
  EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), second);
  r = bank.restore("gearhorn.wav");
  ASSERT_EQ(r.failures, 0) << said(r);
  EXPECT_NE(said(r).find("was not what the last mend wrote: kept first in"), std::string::npos) << said(r);
  EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), first);
  bool secondKept = false;
  for (const auto& e : fs::directory_iterator(bank.originals))
    secondKept |= e.path().extension() == ".wav" && readBytes(e.path()) == second;
  EXPECT_TRUE(secondKept) << "the second export is kept still";
}

// A kept entry that is no regular file, or whose bytes are not those kept,
// is never trusted: the mend refuses that file, the restore keeps the
// mended one, and both say why.
TEST(MendKeeps, AKeptEntryThatIsNotWhatWasKeptIsNeverTrusted) {
  struct Case {
    const char* name;
    bool mendFirst;  // the entry spoilt after a mend kept it, or standing there before any
    void (*spoil)(const fs::path& kept, const fs::path& outside);
    const char* words;
  };
  const Case cases[] = {
      {"a link", false, [](const fs::path& k, const fs::path& o) { fs::create_symlink(o / "keep.wav", k); },
       "is a link or no regular file: not trusted"},
      {"a dangling link", false, [](const fs::path& k, const fs::path&) { fs::create_symlink("nowhere.wav", k); },
       "is a link or no regular file: not trusted"},
      {"a FIFO", false, [](const fs::path& k, const fs::path&) { mkfifo(k.c_str(), 0644); },
       "is a link or no regular file: not trusted"},
      {"a folder", false, [](const fs::path& k, const fs::path&) { fs::create_directory(k); },
       "is a link or no regular file: not trusted"},
      {"no sound", false, [](const fs::path& k, const fs::path&) { writeBytes(k, Bytes(1000, 7)); },
       "does not read as a sound: not trusted"},
      {"truncated to 1000 bytes", true, [](const fs::path& k, const fs::path&) { fs::resize_file(k, 1000); },
       "is not the file that was kept (1000 bytes"},
      {"emptied", true, [](const fs::path& k, const fs::path&) { fs::resize_file(k, 0); },
       "is not the file that was kept (0 bytes"},
      {"random bytes of its length", true,
       [](const fs::path& k, const fs::path&) {
         writeBytes(k, Bytes(static_cast<std::size_t>(fs::file_size(k)), 0x5A));
       },
       "its bytes changed since): not trusted"},
      {"a link after it was kept", true,
       [](const fs::path& k, const fs::path& o) {
         fs::remove(k);
         fs::create_symlink(o / "keep.wav", k);
       },
       "is a link or no regular file: not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bank bank;
    if (c.mendFirst) {
      ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
    }
    fs::create_directories(bank.originals);
    c.spoil(bank.originals / "gearhorn.wav", bank.outside);
    // A new export to mend, where the first was mended.
    if (c.mendFirst) writeBytes(bank.sound / "gearhorn.wav", exportedAgain(readBytes(bank.outside / "keep.wav"), 0.8));
    const Bytes inBank = readBytes(bank.sound / "gearhorn.wav");
    const auto before = outsideSound(bank.dir.path(), bank.sound);

    const analysis::MendReport m = bank.mend("gearhorn.wav");
    EXPECT_EQ(m.failures, 1) << said(m);
    EXPECT_NE(said(m).find(c.words), std::string::npos) << said(m);
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), inBank);
    const ToolRun restored = bank.tool("--restore sound/gearhorn.wav");
    EXPECT_EQ(restored.status, 1) << restored.output;
    EXPECT_NE(restored.output.find("not restored: "), std::string::npos) << restored.output;
    EXPECT_NE(restored.output.find(c.words), std::string::npos) << restored.output;
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), inBank) << "the file in the bank stays";
    EXPECT_EQ(changed(before, outsideSound(bank.dir.path(), bank.sound)), "");
  }
}

// A name that would move a terminal's cursor is printed with its control
// bytes shown.
TEST(MendKeeps, ANameIsPrintedWithItsControlBytesShown) {
  Bank bank;
  fs::create_directories(bank.originals);
  writeBytes(bank.originals / "a\x1b[2Jb\nc.wav", readBytes(bank.sound / "gearhorn.wav"));
  // A maker's own notes beside the originals are none of the tools'.
  writeBytes(bank.originals / "notes.txt", Bytes{'h', 'i'});
  const ToolRun r = bank.tool("--restore");
  EXPECT_NE(r.output.find("sound/a\\x1B[2Jb\\x0Ac.wav"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no escape byte reaches the terminal";
  EXPECT_EQ(r.output.find("notes.txt"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(bank.originals / "notes.txt"));
}

TEST(MendKeeps, AReadOnlyFileStaysReadOnlyThroughAMendAndARestore) {
  Bank bank;
  fs::permissions(bank.sound / "gearhorn.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written);
  struct stat s;
  ASSERT_EQ(stat((bank.sound / "gearhorn.wav").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0444u);
  ASSERT_EQ(bank.restore("gearhorn.wav").failures, 0);
  ASSERT_EQ(stat((bank.sound / "gearhorn.wav").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0444u);
}

// An offset under a sound that starts late: the head is silence before and
// after the offset goes, so it is trimmed, and the file starts with a fade
// rather than a step of the offset.
TEST(MendKeeps, ASilentHeadIsTrimmedBeforeTheOffsetGoesAndAddsNoClick) {
  Bank bank;
  Bytes samples;
  const std::size_t rate = 22050, head = rate / 20;  // 50 ms
  for (std::size_t i = 0; i < rate; ++i) {
    const double v = i < head ? 0.0 : 0.19 + 0.3 * ((i * 7919) % 200 / 100.0 - 1.0);
    const auto s = static_cast<std::int16_t>(v * 32767);
    samples.push_back(static_cast<std::uint8_t>(s & 0xFF));
    samples.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  writeBytes(bank.sound / "hit.wav", pcmWav(PcmSpec{1, 1, static_cast<std::uint32_t>(rate), 16}, samples));
  const analysis::MendReport r = bank.mend("hit.wav");
  ASSERT_EQ(r.failures, 0) << said(r);
  EXPECT_NE(said(r).find("mended dc"), std::string::npos) << said(r);
  EXPECT_NE(said(r).find("mended late-head: 45 ms of silence trimmed"), std::string::npos) << said(r);
  check::CheckOptions o = bank.options();
  o.headroom = false;
  tools::SilencedStdout quiet;
  const check::CheckReport after = check::runCheck(o);
  for (const analysis::SoundFinding* f : after.measures.findings()) EXPECT_NE(f->file, "sound/hit.wav") << f->text;
}

TEST(MendKeeps, AnotherMendHoldingTheBankIsWaitedForABoundedTimeThenNamed) {
  Bank bank;
  analysis::MendingBank holder;
  std::string reason;
  ASSERT_TRUE(holder.enter(bank.root.string(), true, 1000, "kosound-studio", reason)) << reason;
  const Bytes inBank = readBytes(bank.sound / "gearhorn.wav");
  const auto start = Clock::now();
  const ToolRun r = bank.tool("--mend --wait 0.5 sound/gearhorn.wav");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("another mend holds the bank: kosound-studio (process " + std::to_string(getpid()) + ")"),
            std::string::npos)
      << r.output;
  EXPECT_GE(waited, 0.5);
  EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), inBank);
}

// On a file system that is full, or read-only, a restore still moves the
// kept copy into place (it needs no room), and a mend says why it cannot
// write: the system's own words. Run in a mount namespace of its own, on a
// small tmpfs, where the machine lets a test make one (as root).
TEST(MendKeeps, AFullOrReadOnlyFileSystemIsSaidAndARestoreNeedsNoRoom) {
  if (geteuid() != 0 || runTool("unshare -m true").status != 0) GTEST_SKIP() << "needs root and unshare -m";
  ScopedWorkDir dir;
  std::string message;
  ASSERT_TRUE(writeFaultyDemoBank(dir.path() / "demo", message)) << message;
  const std::string check = std::string("'") + KOSOUND_CHECK_PATH + "'";
  const fs::path mount = dir.path() / "disk";
  fs::create_directories(mount);
  // In one namespace: the bank on a 2 MiB tmpfs, a mend, the disk filled,
  // a restore, a mend again; then the same folder read-only, a list and a mend.
  const std::string script = "set -u; d='" + mount.string() +
                             "'; mount -t tmpfs -o size=2m tmpfs \"$d\" || exit 77; "
                             "cp -r '" +
                             (dir.path() / "demo").string() + "' \"$d/bank\"; " + check +
                             " --bank \"$d/bank\" --mend sound/gearhorn.wav > /dev/null; echo \"mend $?\"; "
                             "cmp -s \"$d/bank/sound/originals/gearhorn.wav\" '" +
                             (dir.path() / "demo/sound/gearhorn.wav").string() +
                             "' && echo kept; "
                             "dd if=/dev/zero of=\"$d/fill\" bs=4k 2> /dev/null; " +
                             check +
                             " --bank \"$d/bank\" --restore sound/gearhorn.wav; echo \"restore $?\"; "
                             "cmp -s \"$d/bank/sound/gearhorn.wav\" '" +
                             (dir.path() / "demo/sound/gearhorn.wav").string() + "' && echo restored; " + check +
                             " --bank \"$d/bank\" --mend sound/gearhorn.wav; echo \"full mend $?\"; "
                             "rm -f \"$d/fill\"; " +
                             check +
                             " --bank \"$d/bank\" --mend sound/gearhorn.wav > /dev/null; "
                             "mount -o remount,ro \"$d\"; " +
                             check +
                             " --bank \"$d/bank\" --restore --list; echo \"read-only list $?\"; "
                             "mount -o remount,rw \"$d\"; " +
                             check +
                             " --bank \"$d/bank\" --restore sound/gearhorn.wav > /dev/null; "
                             "rm -rf \"$d/bank/sound/originals\"; mount -o remount,ro \"$d\"; " +
                             check +
                             " --bank \"$d/bank\" --mend sound/gearhorn.wav; echo \"read-only mend $?\"; umount \"$d\"";
  const ToolRun r = runTool("unshare -m sh -c \"" + [&] {
    std::string quoted;
    for (char c : script) quoted += (c == '"' || c == '$' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return quoted;
  }() + "\"");
  if (r.status == 77) GTEST_SKIP() << "no tmpfs here: " << r.output;
  EXPECT_NE(r.output.find("mend 0\nkept\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("restore 0\nrestored\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("full mend 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cannot make"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Read-only file system"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("read-only mend 1"), std::string::npos) << r.output;
  // A list changes nothing: a read-only bank is listed as it stands.
  EXPECT_NE(r.output.find("(the newest: --restore puts it back)\n1 file with kept versions\nread-only list 0"),
            std::string::npos)
      << r.output;
}

// Each race in rounds: every round mends a fresh copy of the raw file while
// the helper races it; after each, nothing outside sound/ changed and the
// version the maker last had is in the bank or kept.
TEST(MendRaces, NoLinkMadeAtAnyMomentLeadsOutsideAndNoVersionIsLost) {
  struct Case {
    const char* name;
    bool keepEachRound;                    // originals/ removed after each round, so that each keeps
    void (*step)(const RacePaths& paths);  // the helper's one step
  };
  const Case cases[] = {
      {"a link at the file the mend writes", false,
       [](const RacePaths& p) {
         unlink(p.mending.c_str());
         symlink(p.outsideFile.c_str(), p.mending.c_str());
       }},
      {"a link at the kept copy's file", true,
       [](const RacePaths& p) {
         unlink(p.partial.c_str());
         symlink(p.outsideFile.c_str(), p.partial.c_str());
       }},
      {"sound/originals swapped for a link to a folder outside", true,
       [](const RacePaths& p) {
         if (rename(p.originals.c_str(), p.away.c_str()) == 0) {
           symlink(p.outside.c_str(), p.originals.c_str());
           usleep(200);
           unlink(p.originals.c_str());
           rename(p.away.c_str(), p.originals.c_str());
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bank bank;
    const Bytes raw = readBytes(bank.sound / "gearhorn.wav");
    const auto before = outsideSound(bank.dir.path(), bank.sound);
    const RacePaths paths(bank.sound, bank.outside);
    int rounds = 0, written = 0;
    {
      Racer racer(8.0, [&] { c.step(paths); });
      // Until one round at least has written: on a loaded machine (under
      // ThreadSanitizer, beside other jobs) the racer may win every round
      // of the first seconds, and a race no mend wrote in proves nothing.
      const auto end = Clock::now() + std::chrono::seconds(6);
      const auto last = Clock::now() + std::chrono::seconds(40);
      for (; Clock::now() < last && ((rounds < 40 && Clock::now() < end) || written == 0); ++rounds) {
        const analysis::MendReport r = bank.mend("gearhorn.wav");
        written += r.files.at(0).written ? 1 : 0;
        // The raw file back for the next round, as the maker would export
        // it; where the race is at the kept copy, nothing kept yet.
        unlink((bank.sound / "gearhorn.wav").c_str());
        writeBytes(bank.sound / "gearhorn.wav", raw);
        std::error_code racing;  // the racer's links come and go meanwhile
        if (c.keepEachRound && !fs::is_symlink(bank.originals, racing)) fs::remove_all(bank.originals, racing);
      }
    }
    // The racer's last link, if any, is not the mend's doing.
    unlink(paths.mending.c_str());
    if (fs::is_symlink(bank.originals)) fs::remove(bank.originals);
    if (fs::exists(bank.sound / "originals.away")) fs::rename(bank.sound / "originals.away", bank.originals);
    EXPECT_EQ(changed(before, outsideSound(bank.dir.path(), bank.sound)), "")
        << rounds << " rounds, " << written << " written";
    EXPECT_EQ(std::distance(fs::directory_iterator(bank.outside), fs::directory_iterator()), 1)
        << "nothing was put in the folder outside";
    EXPECT_GT(written, 0) << "no round was written at all: the race proves nothing";
  }
}

// An editor that saves the file (a new file renamed over it, as editors
// save) while a mend runs, at a moment further into the mend each round:
// whatever it saved is, after the mend, in the bank or kept; a mend never
// writes over a save it did not read.
TEST(MendRaces, AFileSavedDuringAMendIsNeverOverwritten) {
  Bank bank;
  // A minute of a loop that ends at its crest (a jump at the seam to mend),
  // so that a mend takes a while.
  Bytes samples;
  for (std::size_t i = 0; i < 22050 * 60 + 13; ++i) {
    const auto s = static_cast<std::int16_t>(8000.0 * std::sin(2 * 3.14159265358979 * static_cast<double>(i) / 50));
    samples.push_back(static_cast<std::uint8_t>(s & 0xFF));
    samples.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  const Bytes base = pcmWav(PcmSpec{1, 1, 22050, 16}, samples);
  const std::string saving = (bank.sound / ".gearhorn.wav.saving").string(),
                    file = (bank.sound / "gearhorn.wav").string();
  const auto start = Clock::now();
  writeBytes(bank.sound / "gearhorn.wav", base);
  ASSERT_TRUE(bank.mend("gearhorn.wav").files.at(0).written) << "the loop has a seam to mend";
  const double mendMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  int lost = 0;
  for (int round = 0; round < 12; ++round) {
    const Bytes saved = exportedAgain(base, 0.5 + 0.03 * round);
    writeBytes(bank.sound / "gearhorn.wav", exportedAgain(base, 0.45));
    const auto delay = static_cast<useconds_t>(1000.0 * mendMs * (round + 0.5) / 12.0);
    const pid_t editor = fork();
    if (editor == 0) {
      usleep(delay);
      rawWrite(saving.c_str(), saved);
      rename(saving.c_str(), file.c_str());
      _exit(0);
    }
    bank.mend("gearhorn.wav");
    waitpid(editor, nullptr, 0);
    bool found = readBytes(bank.sound / "gearhorn.wav") == saved;
    for (const auto& e : fs::directory_iterator(bank.originals))
      found |= e.is_regular_file() && readBytes(e.path()) == saved;
    lost += found ? 0 : 1;
  }
  EXPECT_EQ(lost, 0) << "saves lost in 12 rounds, a mend taking " << mendMs << " ms";
}

// Two mends at once (two terminals, or the studio and a terminal) mend a
// file once: the second finds it mended.
TEST(MendRaces, TwoMendsAtOnceMendAFileOnce) {
  Bank reference;
  reference.mend("gearhorn.wav");
  const std::uintmax_t once = fs::file_size(reference.sound / "gearhorn.wav");
  Bank bank;
  const Bytes raw = readBytes(bank.sound / "gearhorn.wav");
  ASSERT_NE(once, raw.size()) << "a mend of the loop shortens it";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    writeBytes(bank.sound / "gearhorn.wav", raw);
    // The other mend, a terminal's, beside this one (the studio's).
    ToolRun theirs;
    std::thread other([&] { theirs = bank.tool("--mend sound/gearhorn.wav"); });
    const analysis::MendReport mine = bank.mend("gearhorn.wav");
    other.join();
    EXPECT_EQ(mine.failures, 0) << said(mine);
    EXPECT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_EQ(fs::file_size(bank.sound / "gearhorn.wav"), once) << "mended twice\n" << said(mine) << theirs.output;
    ASSERT_EQ(bank.restore("gearhorn.wav").failures, 0);
    EXPECT_EQ(readBytes(bank.sound / "gearhorn.wav"), raw);
  }
}

}  // namespace
}  // namespace kosound::testing
