// A host that uses OpenAL itself: its own context stays the one it sees, after
// every export, whether it made it current before loading the plug-in, only
// after the plug-in's initialization, or as its thread's context; and its own
// source goes on playing. The built module is opened at run time as a host
// opens it, on OpenAL Soft's null output.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/wav_builder.h"
#include "tools/common/silenced_stdout.h"

namespace kosound::testing {
namespace {

// Opens the built plug-in with dlopen and calls its exports through function pointers, beside a
// host that has its own OpenAL device, context and looping source. After each export the fixture
// checks that the host's context is still the current one, that its source still plays and that
// its resampler is still the default. One test makes the host's context current before the plug-in
// is initialized, the other only afterwards, and both run with a process-wide and with a
// thread-local context. The plug-in is terminated before the host's objects are destroyed, and the
// module is unloaded last.
struct Module {
  void* handle = nullptr;
  std::int32_t (*initialize)(void*) = nullptr;
  void (*terminate)() = nullptr;
  void (*stopAll)() = nullptr;
  void (*keepPlaying)() = nullptr;
  void (*setVehicleName)(const char*) = nullptr;
  void (*setEngine)(std::int32_t, std::int32_t, double) = nullptr;
  void (*setOneTime)(std::int32_t) = nullptr;
  void (*setMachineGun)(std::int32_t) = nullptr;
  void (*setAlarm)(std::int32_t) = nullptr;
  void (*setMasterSwitch)(std::int32_t) = nullptr;
  void (*setEnvironmentalSwitch)(std::int32_t) = nullptr;
  void (*setOneTimeSwitch)(std::int32_t) = nullptr;

  // F is deduced from the field, so the cast always matches the signature declared there. A name
  // that is not exported leaves the field null, which open() tests once everything is bound.
  template <typename F>
  void bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(handle, name));
  }
  bool open() {
    // RTLD_NOW resolves every function the module needs at this point, so a missing one fails the
    // load and not a later call. RTLD_LOCAL keeps the module's symbols from serving libraries
    // loaded afterwards.
    handle = dlopen(KOSOUND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bind(initialize, "KoSoundDllInitialize");
    bind(terminate, "KoSoundDllTerminate");
    bind(stopAll, "KoSoundDllStopAll");
    bind(keepPlaying, "KoSoundDllKeepPlaying");
    bind(setVehicleName, "KoSoundDllSetVehicleName");
    bind(setEngine, "KoSoundDllSetEngine");
    bind(setOneTime, "KoSoundDllSetOneTime");
    bind(setMachineGun, "KoSoundDllSetMachineGun");
    bind(setAlarm, "KoSoundDllSetAlarm");
    bind(setMasterSwitch, "KoSoundDllSetMasterSwitch");
    bind(setEnvironmentalSwitch, "KoSoundDllSetEnvironmentalSwitch");
    bind(setOneTimeSwitch, "KoSoundDllSetOneTimeSwitch");
    return initialize && terminate && stopAll && keepPlaying && setVehicleName && setEngine && setOneTime &&
           setMachineGun && setAlarm && setMasterSwitch && setEnvironmentalSwitch && setOneTimeSwitch;
  }
  // The function pointers are invalid from here on, so terminate has to be called earlier, as
  // TearDown does.
  ~Module() {
    if (handle != nullptr) dlclose(handle);
  }
};

// ProcessWide goes through alcMakeContextCurrent, ThreadLocal through alcSetThreadContext, whose
// context takes precedence on its thread.
enum class HostCurrent { ProcessWide, ThreadLocal };

class HostContextTest : public ::testing::TestWithParam<HostCurrent> {
 protected:
  void SetUp() override {
    const PcmSpec tone{1, 1, 22050, 16};
    for (const char* name : {"engine", "burner", "gun", "stallhorn", "damage"})
      writeBytes(dir.path() / "sound" / (std::string(name) + ".wav"), pcmWav(tone, sinePcm16(300, 22050, 0.2)));

    // The thread-context calls belong to an extension, so they are looked up at run time and may
    // be null.
    setThreadContext = reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
    getThreadContext = reinterpret_cast<PFNALCGETTHREADCONTEXTPROC>(alcGetProcAddress(nullptr, "alcGetThreadContext"));
    ASSERT_TRUE(setThreadContext && getThreadContext) << "OpenAL Soft offers ALC_EXT_thread_local_context";
    hostDevice = alcOpenDevice(nullptr);
    ASSERT_NE(hostDevice, nullptr) << "OpenAL Soft's null driver opens (ALSOFT_DRIVERS=null)";
    hostContext = alcCreateContext(hostDevice, nullptr);
    ASSERT_NE(hostContext, nullptr);
    ASSERT_TRUE(module.open()) << dlerror();
  }
  // It also runs when an ASSERT in SetUp has failed, so each object is tested before it is
  // released.
  void TearDown() override {
    if (module.terminate) module.terminate();
    if (hostContext != nullptr) {
      // Deleting sources and buffers acts on the current context, which a test that failed early
      // may not have set.
      alcMakeContextCurrent(hostContext);
      // The source goes first, because a buffer still attached to a source cannot be deleted.
      if (hostSource != 0) alDeleteSources(1, &hostSource);
      if (hostBuffer != 0) alDeleteBuffers(1, &hostBuffer);
      alcMakeContextCurrent(nullptr);
      // The context has to be released both process-wide and on this thread before it is
      // destroyed. The pointer is set here, since SetUp creates the context only after checking
      // it.
      setThreadContext(nullptr);
      alcDestroyContext(hostContext);
    }
    if (hostDevice != nullptr) alcCloseDevice(hostDevice);
  }

  // The host makes its context current its way and starts a looping tone.
  void hostStartsPlaying(HostCurrent how) {
    if (how == HostCurrent::ProcessWide)
      ASSERT_TRUE(alcMakeContextCurrent(hostContext));
    else
      ASSERT_TRUE(setThreadContext(hostContext));
    // 4410 samples at 44100 Hz last 100 ms, so only looping keeps the source playing however long
    // the exports take.
    const std::vector<std::int16_t> tone(4410, 1000);
    alGenBuffers(1, &hostBuffer);
    alBufferData(hostBuffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 44100);
    alGenSources(1, &hostSource);
    alSourcei(hostSource, AL_BUFFER, static_cast<ALint>(hostBuffer));
    alSourcei(hostSource, AL_LOOPING, AL_TRUE);
    alSourcePlay(hostSource);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
  }

  void expectHostUndisturbed(HostCurrent how, const std::string& after) {
    SCOPED_TRACE("after " + after);
    // A thread context left behind would hide the process-wide one on this thread, so it must be
    // null in this case.
    if (how == HostCurrent::ProcessWide) {
      EXPECT_EQ(alcGetCurrentContext(), hostContext);
      EXPECT_EQ(getThreadContext(), nullptr);
    } else {
      // The thread's context is the one alcGetCurrentContext reports first.
      EXPECT_EQ(getThreadContext(), hostContext);
      EXPECT_EQ(alcGetCurrentContext(), hostContext);
    }
    // The host's next AL calls act on its own source.
    ALint state = AL_INITIAL;
    // Source names belong to a context. If another one were current, the query would fail or reach
    // a different source, and the initial AL_INITIAL would not pass for AL_PLAYING.
    alGetSourcei(hostSource, AL_SOURCE_STATE, &state);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(state, AL_PLAYING);
    // The plug-in chooses the resampler of its own sources only.
    ALint resampler = -1;
    alGetSourcei(hostSource, AL_SOURCE_RESAMPLER_SOFT, &resampler);
    EXPECT_EQ(resampler, alGetInteger(AL_DEFAULT_RESAMPLER_SOFT));
  }

  // The plug-in's trace lines stay out of the test's output.
  static void quietly(const std::function<void()>& call) {
    // The guard has to live until call() has returned, so it needs a name; a temporary would end
    // at once.
    const tools::SilencedStdout silenced;
    call();
  }

  // Every export, a second initialization and terminate, in a host's order.
  std::vector<std::pair<std::string, std::function<void()>>> everyExport() {
    // The lambdas refer to the fixture's module, so the list must not outlive the fixture.
    Module& m = module;
    // Order matters. Initialize stands first so that a test can skip it by index, the second
    // SetOneTime comes while the first may still sound, and the afterburner follows the jet so
    // that the next KeepPlaying has a cross-fade to work on.
    return {{"Initialize", [&m] { EXPECT_EQ(m.initialize(nullptr), 0); }},
            {"SetVehicleName", [&m] { m.setVehicleName("FALCON"); }},
            {"SetEngine", [&m] { m.setEngine(1, 0, 0.7); }},
            {"SetMachineGun", [&m] { m.setMachineGun(1); }},
            {"SetAlarm", [&m] { m.setAlarm(1); }},
            {"SetOneTime", [&m] { m.setOneTime(1); }},
            {"SetOneTime again (a new voice)", [&m] { m.setOneTime(1); }},
            {"KeepPlaying", [&m] { m.keepPlaying(); }},
            {"SetEngine afterburner", [&m] { m.setEngine(2, 0, 1.0); }},
            {"KeepPlaying cross-fading", [&m] { m.keepPlaying(); }},
            {"SetMasterSwitch", [&m] { m.setMasterSwitch(0); }},
            {"SetEnvironmentalSwitch", [&m] { m.setEnvironmentalSwitch(0); }},
            {"SetOneTimeSwitch", [&m] { m.setOneTimeSwitch(1); }},
            {"StopAll", [&m] { m.stopAll(); }},
            {"Initialize again", [&m] { EXPECT_EQ(m.initialize(nullptr), 0); }},
            {"KeepPlaying after", [&m] { m.keepPlaying(); }},
            {"Terminate", [&m] { m.terminate(); }}};
  }

  // Members are destroyed in reverse order, so the module is unloaded before the work directory
  // goes.
  ScopedWorkDir dir;
  Module module;
  PFNALCSETTHREADCONTEXTPROC setThreadContext = nullptr;
  PFNALCGETTHREADCONTEXTPROC getThreadContext = nullptr;
  ALCdevice* hostDevice = nullptr;
  ALCcontext* hostContext = nullptr;
  // 0 means not created yet; TearDown deletes only names other than 0.
  ALuint hostBuffer = 0;
  ALuint hostSource = 0;
};

TEST_P(HostContextTest, CurrentBeforeEveryExportAndAfterIt) {
  hostStartsPlaying(GetParam());
  for (auto& [name, call] : everyExport()) {
    quietly(call);
    expectHostUndisturbed(GetParam(), name);
  }
}

TEST_P(HostContextTest, MadeCurrentOnlyAfterThePluginsInitialization) {
  std::int32_t result = -1;
  // The result is checked outside the lambda: an ASSERT inside would leave only the lambda, and
  // its message would be silenced.
  quietly([&] { result = module.initialize(nullptr); });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(alcGetCurrentContext(), nullptr) << "the plug-in leaves no context current";
  EXPECT_EQ(getThreadContext(), nullptr);
  hostStartsPlaying(GetParam());
  auto calls = everyExport();
  // Index 0 is Initialize, which has already run above; the later "Initialize again" is still
  // covered.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    quietly(calls[i].second);
    expectHostUndisturbed(GetParam(), calls[i].first);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostContextTest, ::testing::Values(HostCurrent::ProcessWide, HostCurrent::ThreadLocal),
                         [](const auto& info) {
                           return info.param == HostCurrent::ProcessWide ? "ProcessWide" : "ThreadLocal";
                         });

}  // namespace
}  // namespace kosound::testing
