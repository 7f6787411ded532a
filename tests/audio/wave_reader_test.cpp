// The WAV reader over crafted files and over files written by real tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "audio/wave_data.h"
#include "tests/support/wav_builder.h"
#include "tests/support/tool_run.h"

namespace kosound::testing {
namespace {

// Feeds WaveData::readWaveFile with files built byte by byte, with special files and sparse files,
// and with fixtures from real tools. Each result is judged by the return value, the samples and
// format block in WaveData, and the reason and byte counts in WaveReadReport. The crafted cases
// come from one table and share one checking loop; file system behaviour has tests of its own. The
// fixture comparison takes its expected samples from sox rather than from this code.
const PcmSpec kMono8{1, 1, 8000, 8};
// Four bytes a frame, so a cut in the middle of a frame can be told from a cut between frames.
const PcmSpec kStereo16{1, 2, 22050, 16};

// Rising bytes make a shift or a lost byte visible. The values wrap after 255, which the 300- and
// 1000-byte chunks rely on.
Bytes samplesOf(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Overwrites bytes 8 to 15, the form type and the format chunk's tag. The file must hold at least
// 16 bytes and the marker at least 8. The file is taken by value, so the caller's copy keeps its
// marker.
Bytes withMarker(Bytes file, const char* marker) {
  std::memcpy(file.data() + 8, marker, 8);
  return file;
}

// One file and everything the reader should say about it. The defaults describe a plain success,
// so most rows give only the first four fields.
struct ReaderCase {
  const char* name;
  Bytes file;
  bool ok;
  Bytes samples;  // expected when ok
  WaveProblem problem = WaveProblem::None;
  // The length the report should show, even on failure. It is 0 where reading stops before that
  // length is accepted.
  std::uint32_t formatLength = 16;
  // Declared data bytes minus those kept.
  std::uint64_t missing = 0;
};

std::vector<ReaderCase> readerCases() {
  const Bytes s10 = samplesOf(10);
  const Bytes canonical = pcmWav(kMono8, s10);
  Bytes badTag = canonical;
  std::memcpy(badTag.data(), "JUNK", 4);
  Bytes truncated16 = WavBuilder().header().format(kStereo16).chunkDeclaring("data", 100, samplesOf(37)).bytes();
  return {
      {"canonical", canonical, true, s10},
      {"marker in small letters", withMarker(canonical, "wavefmt "), true, s10},
      {"marker in mixed case", withMarker(canonical, "WaVefMt "), true, s10},
      {"wrong RIFF tag read alike", badTag, true, s10},
      {"wrong RIFF size read alike", WavBuilder().header().format(kMono8).data(s10).riffSize(7).bytes(), true, s10},
      {"marker with a byte above 0x7F", withMarker(canonical, "W\xc1VEfmt "), false, {}, WaveProblem::NotWave, 0},
      {"not RIFF at all",
       Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
       false,
       {},
       WaveProblem::NotWave,
       0},
      {"LIST before the format chunk",
       WavBuilder().header().chunk("LIST", samplesOf(6)).format(kMono8).data(s10).bytes(),
       false,
       {},
       WaveProblem::ChunkBeforeFormat,
       0},
      {"fact skipped", WavBuilder().header().format(kMono8).chunk("fact", samplesOf(4, 200)).data(s10).bytes(), true,
       s10},
      {"FACT in capitals skipped",
       WavBuilder().header().format(kMono8).chunk("FACT", samplesOf(4, 200)).data(s10).bytes(), true, s10},
      {"LIST, cue and odd-sized chunk with pad bytes skipped",
       WavBuilder()
           .header()
           .format(kMono8)
           .chunk("LIST", samplesOf(27, 100))
           .chunk("cue ", samplesOf(5, 50))
           .chunk("PEAK", samplesOf(300, 7))
           .data(s10)
           .bytes(),
       true, s10},
      {"odd LIST chunk whose writer left out the pad byte",
       WavBuilder().header().format(kMono8).chunk("LIST", samplesOf(27, 100), false).data(s10).bytes(), true, s10},
      {"odd LIST chunk without its pad byte before a chunk of a printable length",
       WavBuilder()
           .header()
           .format(kMono8)
           .chunk("LIST", samplesOf(5, 100), false)
           .chunk("cue ", Bytes(0x41, 1))
           .data(s10)
           .bytes(),
       true, s10},
      {"fact larger than the old 256-byte scratch",
       WavBuilder().header().format(kMono8).chunk("fact", samplesOf(1000)).data(s10).bytes(), true, s10},
      {"data length 0", pcmWav(kMono8, {}), true, {}},
      {"truncated data kept in whole frames", truncated16, true, samplesOf(36), WaveProblem::None, 16, 64},
      {"data length 0xFFFFFFFF in a short file",
       WavBuilder().header().format(kMono8).chunkDeclaring("data", 0xFFFFFFFFu, s10).bytes(), true, s10,
       WaveProblem::None, 16, 0xFFFFFFFFull - 10},
      {"data length 0x7FFFFFFF in a short file",
       WavBuilder().header().format(kMono8).chunkDeclaring("data", 0x7FFFFFFFu, s10).bytes(), true, s10,
       WaveProblem::None, 16, 0x7FFFFFFFull - 10},
      {"format chunk of 14 bytes",
       WavBuilder().header().format(kMono8, 14).data(s10).bytes(),
       false,
       {},
       WaveProblem::FormatTooShort,
       14},
      {"format chunk of 18 bytes", WavBuilder().header().format(kMono8, 18).data(s10).bytes(), true, s10,
       WaveProblem::None, 18},
      {"format chunk of 20 bytes", WavBuilder().header().format(kMono8, 20, 2).data(s10).bytes(), true, s10,
       WaveProblem::None, 20},
      {"format chunk of 40 bytes (extensible)",
       WavBuilder().header().format(kMono8, 40, 22).data(s10).bytes(),
       false,
       {},
       WaveProblem::FormatTooLong,
       40},
      {"no data chunk",
       WavBuilder().header().format(kMono8).chunk("LIST", samplesOf(8)).bytes(),
       false,
       {},
       WaveProblem::NoDataChunk},
      {"chunk length past the end",
       WavBuilder().header().format(kMono8).chunkDeclaring("LIST", 5000, s10).bytes(),
       false,
       {},
       WaveProblem::NoDataChunk},
      {"ends inside the format chunk",
       Bytes(canonical.begin(), canonical.begin() + 30),
       false,
       {},
       WaveProblem::HeaderTruncated},
      {"ends inside the data length",
       Bytes(canonical.begin(), canonical.begin() + 42),
       false,
       {},
       WaveProblem::HeaderTruncated},
      {"empty file", Bytes{}, false, {}, WaveProblem::HeaderTruncated, 0},
  };
}

// Gives each test its own directory, so the relative file names used below cannot collide between
// tests.
class WaveReaderTest : public ::testing::Test {
 protected:
  ScopedWorkDir dir;
};

TEST_F(WaveReaderTest, CraftedFiles) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    writeBytes("case.wav", c.file);
    // New objects for each row, so samples or counts left by an earlier file cannot satisfy a
    // later check.
    WaveData wave;
    WaveReadReport report;
    const bool ok = wave.readWaveFile("case.wav", &report);
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(report.problem, c.problem);
    // The format length stands at bytes 16 to 19, so a shorter file has none to report.
    if (c.file.size() >= 20) {
      EXPECT_EQ(report.formatLength, c.formatLength);
    }
    // Refused files have nothing more to compare: the checks below read the samples and format
    // block.
    if (!ok) continue;
    EXPECT_EQ(wave.formatLength, c.formatLength);
    // Must stop on a mismatch, because the next line uses dataLength as the extent of the sample
    // array.
    ASSERT_EQ(wave.dataLength, static_cast<std::int32_t>(c.samples.size()));
    EXPECT_EQ(Bytes(wave.sampleBytes.get(), wave.sampleBytes.get() + wave.dataLength), c.samples);
    EXPECT_EQ(report.missingBytes, c.missing);
    // The format block is the chunk's payload, zero beyond it.
    const std::size_t formatAt = 20;
    // The fixed block is larger than a 16-byte chunk, and the bytes after the payload must be zero
    // rather than leftovers. Byte 20 is where the payload starts: 12 bytes of RIFF header, then 8
    // of tag and length.
    for (std::uint32_t i = 0; i < WaveData::kFormatBlockBytes; ++i) {
      const std::uint8_t expected = i < c.formatLength ? c.file[formatAt + i] : 0;
      EXPECT_EQ(wave.formatBlock[i], expected) << "format byte " << i;
    }
  }
}

// What stands under a sound's name decides before a byte is read: a FIFO
// with no writer (whose ordinary open waits for one for ever), a device that
// never ends, a link to itself are refused at once, each with its reason; a
// file whose samples no buffer could take is refused by its size alone.
TEST_F(WaveReaderTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, devices and links of a POSIX file system";
#else
  ASSERT_EQ(::mkfifo("fifo.wav", 0644), 0);
  std::filesystem::create_symlink("/dev/zero", "zero.wav");
  std::filesystem::create_symlink("loop.wav", "loop.wav");
  std::filesystem::create_directory("folder.wav");
  const std::pair<const char*, platform::FileRefusal> cases[] = {
      {"fifo.wav", platform::FileRefusal::NotRegular}, {"zero.wav", platform::FileRefusal::NotRegular},
      {"loop.wav", platform::FileRefusal::LinkLoop},   {"folder.wav", platform::FileRefusal::Directory},
      {"no-such.wav", platform::FileRefusal::Missing}, {"no-such/x.wav", platform::FileRefusal::Missing},
  };
  for (const auto& [name, refusal] : cases) {
    SCOPED_TRACE(name);
    WaveData wave;
    WaveReadReport report;
    EXPECT_FALSE(wave.readWaveFile(name, &report));
    EXPECT_EQ(report.problem, WaveProblem::CannotOpen);
    EXPECT_EQ(report.fileRefusal, refusal);
    EXPECT_EQ(wave.sampleBytes, nullptr);
  }
#endif
}

TEST_F(WaveReaderTest, SamplesNoBufferTakesAreRefusedBeforeTheyAreRead) {
  // Sparse files whose header declares every byte after it: one past the
  // most a sound buffer takes, and 4.25 GiB (past 32 bits of offset) where
  // the file system holds a file so large (the 32-bit machine's does not).
  for (const std::uint64_t sampleBytes : {0x0FFFFFFFull + 1, 0x110000000ull}) {
    SCOPED_TRACE(sampleBytes);
    // Writes only the 44 header bytes: 12 for RIFF, 24 for the format chunk and 8 for the data
    // chunk's tag and length.
    writeBytes("big.wav", WavBuilder().header().format(kMono8).chunkDeclaring("data", 0xFFFFFFFFu, {}).bytes());
    std::error_code tooLarge;
    // Growing the file adds zeros without writing them, so on a file system with holes even the
    // 4.25 GiB case takes almost no disk space.
    std::filesystem::resize_file("big.wav", 44 + sampleBytes, tooLarge);
    // Only the size past 32 bits may be skipped. The 256 MiB file has to be creatable, and the
    // assertion below fails if it is not.
    if (tooLarge && sampleBytes > 0xFFFFFFFFull) continue;
    ASSERT_FALSE(tooLarge) << tooLarge.message();
    WaveData wave;
    WaveReadReport report;
    EXPECT_FALSE(wave.readWaveFile("big.wav", &report));
    EXPECT_EQ(report.problem, WaveProblem::TooLarge);
    // The size must survive in 64 bits: 44 + 0x110000000 cut to 32 bits would read as 0x1000002C,
    // a believable but wrong size.
    EXPECT_EQ(report.fileSize, 44 + sampleBytes);
    EXPECT_EQ(wave.sampleBytes, nullptr);
  }
}

// A sparse file holds what it says: its holes read as the zeros they are,
// byte for byte as the same file written out; and a file past the room the
// caller has left (the bank's) is refused by its size, holes or not.
TEST_F(WaveReaderTest, ASparseFileReadsWholeAndTheRoomLeftBoundsAFile) {
  WaveReadReport report;
  writeBytes("small.wav", WavBuilder().header().format(kMono8).data(Bytes(1000, 0x90)).bytes());
  WaveData refused, taken;
  EXPECT_FALSE(refused.readWaveFile("small.wav", &report, 999));
  EXPECT_EQ(report.problem, WaveProblem::BankFull);
  EXPECT_EQ(refused.sampleBytes, nullptr);
  EXPECT_TRUE(taken.readWaveFile("small.wav", &report, 1000));

#ifdef _WIN32
  GTEST_SKIP() << "NTFS makes a sparse file only when asked";
#else
  // 100 bytes of sound, 8 MiB of hole, 100 bytes of sound.
  const std::uint32_t hole = 8u << 20, declared = hole + 200;
  writeBytes("sparse.wav",
             WavBuilder().header().format(kMono8).chunkDeclaring("data", declared, Bytes(100, 0x90)).bytes());
  {
    std::FILE* f = std::fopen("sparse.wav", "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 44 + 100 + hole, SEEK_SET), 0);
    const Bytes tail(100, 0x70);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
  }
  struct stat info;
  ASSERT_EQ(stat("sparse.wav", &info), 0);
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 > (1u << 20)) GTEST_SKIP() << "this file system makes no holes";
  WaveData wave;
  ASSERT_TRUE(wave.readWaveFile("sparse.wav", &report));
  EXPECT_EQ(report.missingBytes, 0u);
  ASSERT_EQ(wave.dataLength, static_cast<std::int32_t>(declared));
  const std::uint8_t* s = wave.sampleBytes.get();
  EXPECT_EQ(s[99], 0x90);
  EXPECT_EQ(s[100], 0x00);
  EXPECT_EQ(s[100 + hole - 1], 0x00);
  EXPECT_EQ(s[100 + hole], 0x70);
  EXPECT_EQ(s[declared - 1], 0x70);
  WaveData full;
  EXPECT_FALSE(full.readWaveFile("sparse.wav", &report, declared - 1)) << "the holes count against the room left";
  EXPECT_EQ(report.problem, WaveProblem::BankFull);
#endif
}

// Read into a place of the caller's: asked once, with the format and the
// length the samples have (a cut file's whole frames), and the samples land
// there and nowhere else; a place refused stops the read with no problem
// of the file's; a file refused by its header never asks for one.
TEST_F(WaveReaderTest, SamplesReadIntoThePlaceTheCallerGives) {
  Bytes samples(1001);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  writeBytes("cut.wav", WavBuilder().header().format(kStereo16).chunkDeclaring("data", 4000, samples).bytes());
  WaveReadReport report;
  WaveData wave;
  std::vector<std::uint8_t> place;
  int asked = 0;
  ASSERT_TRUE(wave.readWaveFile("cut.wav", &report, kWaveBytesMax, [&](const WaveData& header) -> void* {
    ++asked;
    EXPECT_EQ(header.format().channels, 2);
    place.assign(static_cast<std::size_t>(header.dataLength), 0);
    return place.data();
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(wave.dataLength, 1000);
  EXPECT_EQ(place, Bytes(samples.begin(), samples.begin() + 1000));
  EXPECT_EQ(wave.sampleBytes, nullptr);

  WaveData refused;
  EXPECT_FALSE(
      refused.readWaveFile("cut.wav", &report, kWaveBytesMax, [](const WaveData&) -> void* { return nullptr; }));
  EXPECT_EQ(report.problem, WaveProblem::None);

  writeBytes("bad.wav", Bytes{'R', 'I', 'F', 'F'});
  WaveData bad;
  EXPECT_FALSE(bad.readWaveFile("bad.wav", &report, kWaveBytesMax, [&](const WaveData&) -> void* {
    ADD_FAILURE() << "asked for a place for a file refused by its header";
    return nullptr;
  }));
  EXPECT_EQ(report.problem, WaveProblem::HeaderTruncated);
}

TEST_F(WaveReaderTest, MissingFileOrDirectoryIsRefusedSilently) {
  WaveData wave;
  WaveReadReport report;
  ::testing::internal::CaptureStdout();
  // Called while stdout is captured, to show that the reader prints nothing and leaves the reason
  // to the report.
  EXPECT_FALSE(wave.readWaveFile("no-such.wav", &report));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(report.problem, WaveProblem::CannotOpen);
  EXPECT_EQ(wave.dataLength, 0);
  EXPECT_EQ(wave.sampleBytes, nullptr);

  std::filesystem::create_directory("folder.wav");
  WaveData other;
  // Called without a report, which is optional, so a refusal must also work when there is nowhere
  // to write the reason.
  EXPECT_FALSE(other.readWaveFile("folder.wav"));
}

// Files written by real tools load with exactly the samples sox decodes.
TEST(WaveReaderFixtures, RealToolsFilesMatchSox) {
#ifdef _WIN32
  // sox is a Linux program; the same fixtures are read by the Linux suite.
  GTEST_SKIP() << "decoded by sox on Linux";
#else
  if (shell("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
#endif
  struct Fixture {
    const char* file;
    bool ok;
    WaveProblem problem;
  };
  const Fixture fixtures[] = {
      {"sox_u8_mono.wav", true, WaveProblem::None},
      {"sox_s16_stereo.wav", true, WaveProblem::None},
      {"sox_float.wav", true, WaveProblem::None},    // 18-byte format chunk and a fact chunk
      {"ffmpeg_list.wav", true, WaveProblem::None},  // LIST chunk before the data
      {"espeak.wav", true, WaveProblem::None},
      {"python_wave.wav", true, WaveProblem::None},
      {"ffmpeg_float.wav", false, WaveProblem::FormatTooLong},  // WAVE_FORMAT_EXTENSIBLE
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    const std::string path = std::string(KOSOUND_FIXTURES_DIR) + "/" + f.file;
    WaveData wave;
    WaveReadReport report;
    ASSERT_EQ(wave.readWaveFile(path.c_str(), &report), f.ok);
    EXPECT_EQ(report.problem, f.problem);
    if (!f.ok) continue;
    std::FILE* pipe = programOutput("sox '" + path + "' -t raw - 2>/dev/null");
    ASSERT_NE(pipe, nullptr);
    Bytes decoded;
    std::uint8_t chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) decoded.insert(decoded.end(), chunk, chunk + n);
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_GT(decoded.size(), 0u);
    EXPECT_EQ(Bytes(wave.sampleBytes.get(), wave.sampleBytes.get() + wave.dataLength), decoded);
  }
}

}  // namespace
}  // namespace kosound::testing
