// Loading a WAV file into a device buffer, with the trace lines.
#include <gtest/gtest.h>

#include <regex>

#include "audio/sound_buffer_loader.h"
#include "tests/support/recording_device.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

// Writes WAV files into a scratch directory, loads them through loadSoundBuffer onto a recording
// device, and checks the buffer, the printed trace, the device log and the LoadReport. The
// fixture's load() wraps every call so that the trace can be compared as text. The recorder is
// declared before the device because the device is built on a reference to it and must be
// destroyed first. Failures are injected by setting counters in the recorder just before a load.
class LoaderTest : public ::testing::Test {
 protected:
  // Runs once the members are built, so the log compared later holds only the test's own calls.
  void SetUp() override { recorder.clearLog(); }
  // Both out parameters are optional; the captured text is dropped when no trace is asked for.
  BufferPtr load(const char* file, std::string* trace = nullptr, LoadReport* report = nullptr) {
    ::testing::internal::CaptureStdout();
    BufferPtr buffer = loadSoundBuffer(device, file, report);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (trace) *trace = out;
    return buffer;
  }
  ScopedWorkDir dir;
  Recorder recorder;
  RecordingDevice device{recorder};
};

TEST_F(LoaderTest, LoadsExactlyTheSamplesAndTracesThreeLines) {
  const Bytes samples = taggedSamples("gun", 1234, 0x42);
  writeBytes("gun.wav", pcmWav(PcmSpec{1, 1, 11025, 8}, samples));
  std::string trace;
  BufferPtr buffer = load("gun.wav", &trace);
  ASSERT_NE(buffer, nullptr);
  RecordingBuffer& b = *recorder.byAddress(buffer.get());
  EXPECT_EQ(b.samples(), samples);
  EXPECT_FALSE(b.playing());

  // The last line holds the first region's address and byte count, then the second region's. A
  // lock of the whole buffer from its start does not wrap, so the second pair is zero.
  const std::regex lines("Wave Loaded\nBuffer Locked\n([0-9A-F]{8,}) 1234 00000000 0\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(trace, m, lines)) << trace;
  // The printed address must be the buffer's own storage, which shows that the trace reports the
  // locked region itself.
  EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(b.samples().data()));

  // Plain numbers instead of the named constants, so a changed field layout or flag value fails
  // here.
  EXPECT_EQ(recorder.lastDescription.size, 36u);
  EXPECT_EQ(recorder.lastDescription.flags, 0x400A0u);
  EXPECT_EQ(recorder.lastDescription.bufferBytes, 1234u);
  EXPECT_EQ(recorder.lastDescription.reserved, 0u);
  EXPECT_EQ(recorder.log(), (std::vector<std::string>{"create gun 1234 bytes", "lock gun", "unlock gun"}));
}

TEST_F(LoaderTest, TwoLoadsGiveTwoIndependentBuffers) {
  writeBytes("hit.wav", pcmWav(PcmSpec{}, taggedSamples("hit", 64)));
  BufferPtr a = load("hit.wav");
  BufferPtr b = load("hit.wav");
  ASSERT_TRUE(a && b);
  RecordingBuffer& ra = *recorder.byAddress(a.get());
  RecordingBuffer& rb = *recorder.byAddress(b.get());
  // Separate storage with equal contents: the second load must not reuse the first buffer's
  // samples.
  EXPECT_NE(ra.sharedSamples(), rb.sharedSamples());
  EXPECT_EQ(ra.samples(), rb.samples());
}

TEST_F(LoaderTest, CbSizeIsClampedToTheBytesTheChunkHolds) {
  struct Case {
    std::uint32_t formatLength;
    std::uint16_t cbSize;
    std::uint16_t handedOver;
  };
  // The format fields and cbSize take 18 bytes, so at most formatLength - 18 extra bytes can
  // exist. A length of 20 that claims 22 is handed over as 2, while a claim of 1 fits and stays 1.
  // A 16-byte chunk has no cbSize at all and gives 0.
  for (const Case c : {Case{18, 22, 0}, Case{20, 22, 2}, Case{20, 1, 1}, Case{16, 0, 0}}) {
    SCOPED_TRACE(c.formatLength);
    writeBytes("f.wav", WavBuilder().header().format(PcmSpec{}, c.formatLength, c.cbSize).data(Bytes(8, 1)).bytes());
    ASSERT_NE(load("f.wav"), nullptr);
    // Reads back the bytes the device received, not the loader's own copy.
    const WaveFormat handed = readWaveFormat(recorder.lastDescriptionFormat.data(),
                                             static_cast<std::uint32_t>(recorder.lastDescriptionFormat.size()));
    EXPECT_EQ(handed.cbSize, c.handedOver);
  }
}

TEST_F(LoaderTest, FailuresReleaseEverythingAndReturnNone) {
  writeBytes("ok.wav", pcmWav(PcmSpec{}, Bytes(16, 0x80)));
  // The WAV reader accepts a data chunk of length 0, so the refusal comes from the device, after
  // "Wave Loaded" is printed.
  writeBytes("empty.wav", pcmWav(PcmSpec{}, {}));
  writeBytes("badformat.wav", pcmWav(PcmSpec{1, 3, 8000, 8}, Bytes(30, 0x80)));
  // At two bytes a frame this rate needs 0x100000000 bytes a second, one more than 32 bits can
  // hold.
  writeBytes("fastrate.wav", pcmWav(PcmSpec{1, 1, 0x80000000u, 16}, Bytes(30, 0)));
  struct Case {
    const char* name;
    const char* file;
    // Points at the recorder's counter for the call that should fail, or is null when the file
    // alone causes the failure.
    int* inject;
    const char* trace;  // what the trace starts with (the regions' addresses vary)
    LoadStage stage;
  };
  const Case cases[] = {
      {"missing file", "missing.wav", nullptr, "", LoadStage::Reader},
      {"empty samples refused by the device", "empty.wav", nullptr, "Wave Loaded\n", LoadStage::Create},
      {"format refused by the device", "badformat.wav", nullptr, "Wave Loaded\n", LoadStage::Create},
      {"device out of memory", "ok.wav", &recorder.failCreateBuffers, "Wave Loaded\n", LoadStage::Create},
      {"lock fails", "ok.wav", &recorder.failLocks, "Wave Loaded\n", LoadStage::Lock},
      {"lock gives no region", "ok.wav", &recorder.lockGivesNoRegion, "Wave Loaded\n", LoadStage::Lock},
      {"a rate no device plays", "fastrate.wav", nullptr, "Wave Loaded\n", LoadStage::Create},
      {"the samples refused at unlock", "ok.wav", &recorder.failUnlocks, "Wave Loaded\nBuffer Locked\n",
       LoadStage::Upload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing here resets the counter. The recorder has to use it up during the load, or the
    // creation failure would also stop the later rows that must reach the lock.
    if (c.inject) *c.inject = 1;
    std::string trace;
    LoadReport report;
    EXPECT_EQ(load(c.file, &trace, &report), nullptr);
    // With position 0, rfind tests for a prefix only. An empty prefix matches any text, so the
    // missing file relies on the exact comparison below.
    EXPECT_EQ(trace.rfind(c.trace, 0), 0u) << trace;
    if (c.stage != LoadStage::Upload) {
      EXPECT_EQ(trace, c.trace);
    }
    EXPECT_EQ(report.failedAt, c.stage);
    // Checked within the loop, so a buffer leaked after a failed lock or unlock is reported under
    // its own row.
    EXPECT_EQ(recorder.liveBuffers(), 0u);
  }
}

}  // namespace
}  // namespace kosound::testing
