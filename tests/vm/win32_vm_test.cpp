// The 32-bit DLLs as hosts of this kind load them: on 32-bit Wine's
// DirectSound, in an emulated machine whose own kernel runs 32-bit programs
// (scripts/win32-vm). One boot runs every 32-bit check
// (tests/vm/win32_vm_job.sh); each test here reads one of its results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/engine_capture.h"
#include "tests/e2e/flight_check.h"

namespace kosound::testing {
namespace {

namespace fs = std::filesystem;

// Every result is read back from this folder, which is emptied at the start of a run. The path has
// to be absolute: the job gets it after a cd to the source folder, and the flight test changes
// this process's working directory.
const fs::path kOut = KOSOUND_VM_DIR;
// Each name is a test parameter, part of a flight folder's name and the prefix of the job's result
// files, so all of these must agree.
const char* const kBuilds[] = {"build-win32", "build-win32-stdcall"};
constexpr double kCaptureRate = 44100.0;

struct Step {
  // Stays -1 when no status file was written, which keeps a step that left no result apart from
  // one that exited with a code.
  int status = -1;
  std::string log;
};

// A file that can't be opened reads as an empty string, which step() relies on.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The machine's run, once for all the tests: the banks written, the job run.
const ToolRun& machine() {
  // The static's initializer runs on the first call only, so whichever test comes first pays for
  // the boot and the others, in the same process, share its result.
  static const ToolRun run = [] {
    // Old .status and .log files would otherwise pass for results of this run.
    fs::remove_all(kOut);
    fs::create_directories(kOut / "tone-bank" / "sound");
    writeBytes(kOut / "tone-bank" / "sound" / "prop9.wav",
               pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(400, 22050, 1.0)));
    for (const char* build : kBuilds) {
      const fs::path dir = kOut / (std::string("flight-") + build);
      const Bytes click = sinePcm16(2000, 22050, 0.005, 0.8);
      for (const char* name : {"gun2.wav", "hit.wav"})
        writeBytes(dir / "sound" / name, pcmWav(PcmSpec{1, 1, 22050, 16}, click));
      fs::create_directories(dir / "plugin");
      // The temporary stream closes at the end of this statement, so the configuration is on disk
      // before the job starts.
      std::ofstream(dir / "plugin" / "sndTarnwick.cfg") << "MACHINEGUN GUN2 TIMED 0.1\n";
    }
    ToolRun r = runTool(std::string("cd '") + KOSOUND_SOURCE_DIR +
                        "' && scripts/win32-vm bash tests/vm/win32_vm_job.sh '" + kOut.string() + "'");
    std::printf("%s", r.output.c_str());
    return r;
  }();
  return run;
}

Step step(const std::string& name) {
  // Makes sure the job has run before its files are read, so any test can run alone or first.
  machine();
  Step s;
  const std::string status = readText(kOut / (name + ".status"));
  if (!status.empty()) s.status = std::stoi(status);
  s.log = readText(kOut / (name + ".log"));
  return s;
}

// Frames are 4 bytes, two 16-bit samples with the left one first; a trailing partial frame is
// dropped. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5. It doesn't start the machine
// itself, so call step() first.
std::vector<float> captureLeft(const std::string& build) {
  const Bytes raw = readBytes(kOut / (build + "-tone.raw"));
  std::vector<float> left(raw.size() / 4);
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, raw.data() + 4 * i, 2);
    left[i] = static_cast<float>(sample) / 32768.0f;
  }
  return left;
}

TEST(Win32Machine, BootsAndRunsTheJob) {
  const ToolRun& r = machine();
  // Only status 3 stops here; a failing check inside the job shows in the test that reads that
  // step.
  ASSERT_NE(r.status, 3) << "the machine could not be built or booted:\n" << r.output;
  EXPECT_NE(r.output.find("guest: x86_64"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ALSA card Dummy present"), std::string::npos) << r.output;
}

TEST(Win32Machine, SuiteRunsWithTheDirectSoundContract) {
  const Step s = step("suite");
  EXPECT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("[  PASSED  ]"), std::string::npos) << s.log;
  // A passing suite alone would not show that the DirectSound cases were among those run, so one
  // of them is looked for by name.
  EXPECT_NE(s.log.find("[       OK ] Backends/DeviceContract.LoopingSetsBothBitsAndGoesOn/DirectSound"),
            std::string::npos)
      << "the DirectSound back end did not run:\n"
      << s.log;
  EXPECT_EQ(s.log.find("[  FAILED  ]"), std::string::npos) << s.log;
}

class Win32Dll : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32Dll, HostCallsEveryExportWithDirectSoundPlaying) {
  const Step s = step(std::string(GetParam()) + "-exports");
  EXPECT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("initialize 0x00000000"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("every export returned"), std::string::npos) << s.log;
}

// Hosts linked against the build's import libraries (those the zip
// carries): by lld-link against KoSound.lib, by mingw-w64 against
// libKoSound.dll.a; the loader binds every call at start.
TEST_P(Win32Dll, HostsLinkedAgainstEitherImportLibraryRun) {
  for (const char* linker : {"msvc", "mingw"}) {
    SCOPED_TRACE(linker);
    // For example "build-win32-linked-msvc". The checks below are EXPECTs, so a failure with one
    // linker still lets the other be tried.
    const Step s = step(std::string(GetParam()) + "-linked-" + linker);
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_NE(s.log.find("every export called; Initialize returned 0x00000000"), std::string::npos) << s.log;
  }
}

TEST_P(Win32Dll, UnloadsWithoutTerminateAfterASuccessfulInitialize) {
  const Step s = step(std::string(GetParam()) + "-unload");
  EXPECT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("round 1: initialize 0x00000000"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("round 2: FreeLibrary without Terminate"), std::string::npos) << s.log;
}

// What the host hears: the engine an octave up from power 0 to 1, and the
// same as the x86_64 DLL in the same machine.
TEST_P(Win32Dll, EngineToneRisesAnOctaveAsOnTheX64Dll) {
  const Step s = step(std::string(GetParam()) + "-tone");
  // Fatal, since the capture read next is only worth measuring if the host ran through.
  ASSERT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("initialize 0x00000000"), std::string::npos) << s.log;
  const EngineCapture here = checkEngineOctave(captureLeft(GetParam()), kCaptureRate);
  EXPECT_NEAR(here.highHz / here.lowHz, 2.0, 0.04);
  const Step x64 = step("build-win64-tone");
  // The machine is known to have run by now, as the 32-bit step passed, so -1 means this step
  // alone left no status. The octave check above has already counted.
  if (x64.status == -1) GTEST_SKIP() << "no x86_64 build to compare with";
  ASSERT_EQ(x64.status, 0) << x64.log;
  const EngineCapture there = checkEngineOctave(captureLeft("build-win64"), kCaptureRate);
  // The ratio alone would accept both tones shifted together: 210 and 420 Hz are still an octave
  // apart. Comparing each pitch with the other DLL's catches that.
  EXPECT_NEAR(here.lowHz, there.lowHz, 2.0);
  EXPECT_NEAR(here.highHz, there.highHz, 2.0);
  EXPECT_NEAR(here.riseDb, there.riseDb, 0.5);
}

TEST_P(Win32Dll, FlightRecordedOnDirectSoundRendersToTheSameCalls) {
  const Step s = step(std::string(GetParam()) + "-flight");
  ASSERT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("initialize 0x00000000"), std::string::npos) << s.log;
  const fs::path dir = kOut / (std::string("flight-") + GetParam());
  // This holds for the whole process and is not undone afterwards.
  fs::current_path(dir);  // the bank the recording renders with
  checkRecordedFlight(dir / "flight.rec", dir / "host.log", KOSOUND_REPLAY_PATH);
}

// Test names allow no hyphens, so the build names can't serve directly. Any build other than
// "build-win32" is named stdcall; a third entry in kBuilds would need its own name here, because
// names must be unique.
INSTANTIATE_TEST_SUITE_P(Conventions, Win32Dll, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "build-win32" ? std::string("cdecl")
                                                                           : std::string("stdcall");
                         });

}  // namespace
}  // namespace kosound::testing
