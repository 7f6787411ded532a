// A hostile bank: every file replaced in turn by broken variants. The plug-in
// initializes, each slot is empty or holds exactly the samples its file
// holds, and the rest of the bank loads and plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "audio/sound_bank.h"
#include "tests/support/plugin_fixture.h"

namespace kosound::testing {
namespace {

const PcmSpec kSpec{1, 2, 8000, 16};  // 16-bit stereo: 4-byte frames

// What stands under the file's name: its bytes, or no regular file at all.
enum class Stand { Bytes, Directory, Fifo, LinkToDevZero, LinkToItself };

struct Variant {
  std::string name;
  Bytes file;
  Stand stand = Stand::Bytes;
  Bytes expected;  // the samples a buffer must hold; empty: no buffer
};

std::vector<Variant> variants(const std::string& tag) {
  const Bytes samples = taggedSamples(tag, 400, 0x11);
  const Bytes good = pcmWav(kSpec, samples);
  std::vector<Variant> v;
  v.push_back({"empty file", {}, Stand::Bytes, {}});
  v.push_back({"a directory", {}, Stand::Directory, {}});
#ifndef _WIN32
  // An ordinary open of a FIFO waits for a writer for ever, /dev/zero never
  // ends, a link to itself fails to resolve.
  v.push_back({"a FIFO", {}, Stand::Fifo, {}});
  v.push_back({"a link to /dev/zero", {}, Stand::LinkToDevZero, {}});
  v.push_back({"a link to itself", {}, Stand::LinkToItself, {}});
#endif
  for (std::size_t cut = 1; cut <= 44; ++cut)
    v.push_back({"cut at " + std::to_string(cut),
                 Bytes(good.begin(), good.begin() + static_cast<long>(cut)),
                 Stand::Bytes,
                 {}});
  for (std::size_t kept : {1u, 3u, 4u, 7u, 399u}) {
    Bytes expected(samples.begin(), samples.begin() + static_cast<long>(kept - kept % 4));
    v.push_back({"data cut to " + std::to_string(kept),
                 Bytes(good.begin(), good.begin() + 44 + static_cast<long>(kept)), Stand::Bytes,
                 expected.size() >= 4 ? expected : Bytes{}});
  }
  v.push_back({"data length 0xFFFFFFFF",
               WavBuilder().header().format(kSpec).chunkDeclaring("data", 0xFFFFFFFFu, samples).bytes(), Stand::Bytes,
               samples});
  v.push_back({"format length 0xFFFFFFFF",
               WavBuilder().header().raw({'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0xFF}).raw(Bytes(40, 1)).bytes(),
               Stand::Bytes,
               {}});
  v.push_back({"LIST past the end",
               WavBuilder().header().format(kSpec).chunkDeclaring("LIST", 0x7FFFFFF0u, samples).bytes(),
               Stand::Bytes,
               {}});
  v.push_back({"fact of 0xFFFFFFFF",
               WavBuilder().header().format(kSpec).chunkDeclaring("fact", 0xFFFFFFFFu, samples).bytes(),
               Stand::Bytes,
               {}});
  std::mt19937 random(7);
  for (int i = 0; i < 3; ++i) {
    Bytes noise(300);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    v.push_back({"random bytes " + std::to_string(i), noise, Stand::Bytes, {}});
  }
  // Random bytes behind a correct header: any samples at all play.
  Bytes noisy = WavBuilder().header().format(kSpec).chunkDeclaring("data", 0x12345678u, {}).bytes();
  for (int i = 0; i < 256; ++i) noisy.push_back(static_cast<std::uint8_t>(random()));
  v.push_back({"noise after the header", noisy, Stand::Bytes, Bytes(noisy.begin() + 44, noisy.end())});
  return v;
}

class HostileBankTest : public PluginFixture {};

TEST_F(HostileBankTest, EveryFileReplacedByEveryVariant) {
  const std::vector<std::string>& names = bankSoundNames();
  auto path = [this](const std::string& name) { return dir.path() / "sound" / (name + ".wav"); };
  auto writeGood = [&](const std::string& name) {
    std::filesystem::remove_all(path(name));
    writeBytes(path(name), pcmWav(kSpec, taggedSamples(name, 400, 0x11)));
  };
  for (const std::string& name : names) writeGood(name);

  int runs = 0;
  for (const std::string& victim : names) {
    for (const Variant& v : variants(victim)) {
      SCOPED_TRACE(victim + ": " + v.name);
      std::filesystem::remove_all(path(victim));
      switch (v.stand) {
        case Stand::Bytes: writeBytes(path(victim), v.file); break;
        case Stand::Directory: std::filesystem::create_directories(path(victim)); break;
#ifndef _WIN32
        case Stand::Fifo: ASSERT_EQ(::mkfifo(path(victim).c_str(), 0644), 0); break;
        case Stand::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", path(victim)); break;
        case Stand::LinkToItself: std::filesystem::create_symlink(path(victim).filename(), path(victim)); break;
#else
        default: break;
#endif
      }

      ::testing::internal::CaptureStdout();
      ASSERT_EQ(kosound::initialize(state, nullptr), kOk);
      ::testing::internal::GetCapturedStdout();
      // Every other file loaded, and the victim's buffer, if any, holds exactly its samples.
      for (const std::string& other : names) {
        if (other == victim) continue;
        RecordingBuffer* b = recorder.find(other);
        ASSERT_NE(b, nullptr) << other << " did not load";
      }
      std::size_t victims = 0;
      for (RecordingBuffer* b : recorder.buffers()) {
        // Every intact file is named by its tag; a buffer without a name holds
        // the victim's samples too (noise behind a header has no tag).
        if (b->name() != victim && b->name().front() != '#') continue;
        ++victims;
        EXPECT_EQ(b->samples(), v.expected);
      }
      if (v.expected.empty()) {
        EXPECT_EQ(victims, 0u);
      }
      // The bank plays: an update with every engine and an event of every id.
      for (int type = 1; type <= 7; ++type) {
        setEngine(state, type, 0, 0.7);
        keepPlaying(state);
      }
      for (int id = 1; id <= 16; ++id) setOneTime(state, id);
      terminate(state);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
    writeGood(victim);
  }
  EXPECT_EQ(runs, static_cast<int>(names.size() * variants("x").size()));
}

}  // namespace
}  // namespace kosound::testing
