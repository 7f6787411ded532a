// The built module, opened at run time as a host opens it, on OpenAL Soft's
// null output.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tests/support/signal.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {
namespace {

// Loads the built module, checks that each listed export can be found, and then runs a short
// session: initialize, ten frames of engine and update calls, terminate twice, unload. The list is
// used for the lookup check only; the calls go through pointers fetched separately.
const char* const kExports[] = {"KoSoundDllInitialize",
                                "KoSoundDllTerminate",
                                "KoSoundDllStopAll",
                                "KoSoundDllKeepPlaying",
                                "KoSoundDllSetVehicleName",
                                "KoSoundDllSetEngine",
                                "KoSoundDllSetOneTime",
                                "KoSoundDllSetMachineGun",
                                "KoSoundDllSetAlarm",
                                "KoSoundDllSetMasterSwitch",
                                "KoSoundDllSetEnvironmentalSwitch",
                                "KoSoundDllSetOneTimeSwitch"};

TEST(ModuleAtRunTime, LoadsInitializesPlaysAndUnloads) {
  ScopedWorkDir dir;
  writeBytes(dir.path() / "sound" / "engine.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, sinePcm16(200, 22050, 0.3)));

  void* module = dlopen(KOSOUND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : kExports) EXPECT_NE(dlsym(module, name), nullptr) << name;

  auto initialize = reinterpret_cast<std::int32_t (*)(void*)>(dlsym(module, "KoSoundDllInitialize"));
  auto setEngine = reinterpret_cast<void (*)(std::int32_t, std::int32_t, double)>(dlsym(module, "KoSoundDllSetEngine"));
  auto keepPlaying = reinterpret_cast<void (*)()>(dlsym(module, "KoSoundDllKeepPlaying"));
  auto terminate = reinterpret_cast<void (*)()>(dlsym(module, "KoSoundDllTerminate"));
  ASSERT_TRUE(initialize && setEngine && keepPlaying && terminate);

  ::testing::internal::CaptureStdout();
  const std::int32_t result = initialize(nullptr);
  // The capture ends before the ASSERT below, which may return from the test and would otherwise
  // leave stdout redirected.
  const std::string trace = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0) << "OpenAL Soft's null driver opens (ALSOFT_DRIVERS=null)";
  // rfind with start 0 can match only at the very beginning, so the trace must start with these
  // two lines and may go on with others.
  EXPECT_EQ(trace.rfind("Wave Loaded\nBuffer Locked\n", 0), 0u) << trace;
  for (int frame = 0; frame < 10; ++frame) {
    setEngine(1, 0, frame / 10.0);
    keepPlaying();
  }
  terminate();
  // A second terminate with nothing left to release has to be harmless.
  terminate();
  // Unloading comes last, since the function pointers point into the module.
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
}  // namespace kosound::testing
