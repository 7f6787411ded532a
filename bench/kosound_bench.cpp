// What KoSound costs inside a host's frame, each figure beside a baseline that
// does the unavoidable part of the same work without the plug-in.
#include <benchmark/benchmark.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>

#include <dlfcn.h>
#include <unistd.h>
#include <vector>

#include "audio/openal/openal_device.h"
#include "audio/pulse/default_sink.h"
#include "audio/recovery/recovering_device.h"
#include "audio/sound_bank.h"
#include "bench/call_tape.h"
#include "playback/playback.h"
#include "plugin/module_calls.h"
#include "profile/vehicle_profile.h"
#include "tests/support/recording_device.h"
#include "tests/support/resident_memory.h"
#include "tools/demo_bank/demo_bank.h"
#include "tools/common/wav_writer.h"
#include "tools/replay/replay.h"

// Every allocation of this program, counted (allocation_counter.cpp).
long allocationCount();

namespace kosound::bench {
namespace {

namespace fs = std::filesystem;

// The demo bank, written once into a directory of its own, which becomes the
// working directory (the plug-in reads "sound/" from there).
const fs::path& demoBank() {
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / ("kosound-bench-" + std::to_string(::getpid()));
    std::string message;
    if (!tools::writeDemoBank(dir.string(), message)) std::fprintf(stderr, "%s\n", message.c_str());
    std::ofstream(dir / "plugin" / "sndTarnwick.cfg", std::ios::app) << "MACHINEGUN GUN2 BENCH 0.064\n";
    fs::current_path(dir);
    return dir;
  }();
  return path;
}

// OpenAlModule: the loopback renderer inside the recovering device, as the
// module plays (the tape, and so the baseline, sees the bare back end's calls).
enum class Backend { Recording, OpenAl, OpenAlModule };

// A plug-in in a busy steady state: the jet cross-fading against a playing
// afterburner, a timed gun firing every fourth update, the stall horn. The
// state repeats every four updates, and so do its device calls.
struct BusyFlight {
  explicit BusyFlight(Backend backend) {
    demoBank();
    DeviceFactory inner;
    if (backend != Backend::Recording) {
      loopback = OpenAlLoopback::open();
      inner = loopback->factory();
    } else {
      recorder.logging = false;
      inner = recorder.factory();
    }
    DeviceFactory factory = tapedFactory(inner, tape);
    if (backend == Backend::OpenAlModule) factory = recoveringDeviceFactory(factory, [this] { return now; });
    state = std::make_unique<PluginState>(factory, [this] { return now; });
    calls = std::make_unique<ModuleCalls>(*state);
    initialize(*state, nullptr);
    setVehicleName(*state, "BENCH");
    setMachineGun(*state, 1);
    setAlarm(*state, kAlarmStallHorn);
    state->engineSlots[kEngineAfterburner]->play(kPlayLooping);
    setEngine(*state, kEngineJet, 0, 0.9);
    for (int i = 0; i < 8; ++i) frame();  // past the first shot and start-up
    tape.recording = true;
    for (int i = 0; i < 4; ++i) frame();
    tape.recording = false;
  }
  ~BusyFlight() {
    terminate(*state);
    state.reset();
  }
  // One host frame of the flight, through the exports' own code (with its
  // test for a running recording): the afterburner is put back at -1000
  // every fourth frame so that the cross-fade never ends.
  void frame() {
    if (++count % 4 == 0) state->engineSlots[kEngineAfterburner]->setVolume(-1000);
    now += 16;
    calls->keepPlaying();
  }
  void baselineFrame() {
    if (++count % 4 == 0) state->engineSlots[kEngineAfterburner]->setVolume(-1000);
    now += 16;
  }

  testing::Recorder recorder;
  std::unique_ptr<OpenAlLoopback> loopback;
  CallTape tape;
  std::uint32_t now = 3600000;
  int count = 0;
  std::unique_ptr<PluginState> state;
  std::unique_ptr<ModuleCalls> calls;
};

void BM_KeepPlaying(benchmark::State& s, Backend backend) {
  BusyFlight flight(backend);
  const long before = allocationCount();
  for (auto _ : s) flight.frame();
  s.counters["allocs_per_update"] =
      benchmark::Counter(static_cast<double>(allocationCount() - before) / static_cast<double>(s.iterations()));
  s.counters["device_calls"] = static_cast<double>(flight.tape.calls.size()) / 4.0;
}

// The same device calls, made directly: a quarter of the four-frame tape per
// iteration.
void BM_KeepPlayingBaseline(benchmark::State& s, Backend backend) {
  BusyFlight flight(backend);
  std::vector<CallTape> quarters(4);
  std::size_t at = 0;
  const std::size_t per = flight.tape.calls.size() / 4;
  for (int q = 0; q < 4; ++q) {
    const std::size_t end = q == 3 ? flight.tape.calls.size() : at + per;
    quarters[q].calls.assign(flight.tape.calls.begin() + static_cast<long>(at),
                             flight.tape.calls.begin() + static_cast<long>(end));
    at = end;
  }
  std::size_t q = 0;
  for (auto _ : s) {
    flight.baselineFrame();
    quarters[q].replay();
    q = (q + 1) & 3;
  }
}

// The same update while a recording runs: one line written and flushed per
// call (informative; a recording is for finding a fault, not for flying).
void BM_KeepPlayingRecorded(benchmark::State& s) {
  BusyFlight flight(Backend::Recording);
  const fs::path file = fs::temp_directory_path() / ("kosound-bench-" + std::to_string(::getpid()) + ".rec");
  flight.calls->recorder.start(file.string().c_str());
  for (auto _ : s) flight.frame();
  flight.calls->recorder.stop();
  s.counters["bytes_per_update"] = static_cast<double>(fs::file_size(file)) / static_cast<double>(s.iterations());
  fs::remove(file);
}

BENCHMARK_CAPTURE(BM_KeepPlaying, recording, Backend::Recording);
BENCHMARK(BM_KeepPlayingRecorded);
BENCHMARK_CAPTURE(BM_KeepPlayingBaseline, recording, Backend::Recording);
BENCHMARK_CAPTURE(BM_KeepPlaying, openal, Backend::OpenAl);
BENCHMARK_CAPTURE(BM_KeepPlayingBaseline, openal, Backend::OpenAl);
BENCHMARK_CAPTURE(BM_KeepPlaying, openal_module, Backend::OpenAlModule);
BENCHMARK_CAPTURE(BM_KeepPlayingBaseline, openal_module, Backend::OpenAlModule);

// A jet request with a full history of n values.
void BM_SetEngineJet(benchmark::State& s) {
  PluginState state;
  state.jetAverageLength = static_cast<std::int32_t>(s.range(0));
  for (std::int64_t i = 0; i < s.range(0); ++i) setEngine(state, kEngineJet, 0, 0.5);
  for (auto _ : s) {
    setEngine(state, kEngineJet, 0, 0.7);
    benchmark::DoNotOptimize(state.requests.enginePower);
  }
}
BENCHMARK(BM_SetEngineJet)->Arg(100)->Arg(65536);

// A one-time report whose pool holds n voices, all busy but the last: the
// walk asks every status and plays the last voice.
struct BusyPool {
  explicit BusyPool(int voices) {
    recorder.logging = false;
    state = std::make_unique<PluginState>(recorder.factory(), [] { return 0u; });
    initialize(*state, nullptr);
    for (int i = 0; i < voices; ++i) setOneTime(*state, kOneTimeDamage);
    for (auto& v : state->oneTimePools[kOneTimeDamage]) voices_.push_back(recorder.byAddress(v.get()));
  }
  void idleLast() { voices_.back()->setState(false, false); }
  testing::Recorder recorder;
  std::unique_ptr<PluginState> state;
  std::vector<testing::RecordingBuffer*> voices_;
};

void BM_SetOneTime(benchmark::State& s) {
  demoBank();
  BusyPool pool(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    pool.idleLast();
    setOneTime(*pool.state, kOneTimeDamage);
  }
  s.counters["voices"] = static_cast<double>(pool.voices_.size());
}
void BM_SetOneTimeBaseline(benchmark::State& s) {
  demoBank();
  BusyPool pool(static_cast<int>(s.range(0)));
  std::uint32_t status = 0;
  for (auto _ : s) {
    pool.idleLast();
    for (auto* v : pool.voices_) v->getStatus(&status);
    pool.voices_.back()->play(kPlayOnce);
  }
}
BENCHMARK(BM_SetOneTime)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_SetOneTimeBaseline)->Arg(1)->Arg(16)->Arg(256);

// Initialization of the whole demo bank on OpenAL, against reading the same
// files and uploading their samples to AL buffers directly.
void BM_Initialize(benchmark::State& s) {
  demoBank();
  auto loopback = OpenAlLoopback::open();
  PluginState state(loopback->factory(), [] { return 0u; });
  for (auto _ : s) initialize(state, nullptr);
  terminate(state);
}
void BM_InitializeBaseline(benchmark::State& s) {
  demoBank();
  // A bare loopback context of the baseline's own, current for its AL calls
  // (the plug-in never leaves its context current).
  auto openLoopback =
      reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  ALCdevice* alDevice = openLoopback(nullptr);
  const ALCint attributes[] = {
      ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY, 44100, 0};
  ALCcontext* alContext = alcCreateContext(alDevice, attributes);
  alcMakeContextCurrent(alContext);
  std::vector<std::string> files;
  for (int i = 1; i < kEngineSlotCount; ++i) files.push_back(kEngineFiles[i]);
  for (int i = 1; i < kGunSlotCount; ++i) files.push_back(kGunFiles[i]);
  for (int i = 1; i < kAlarmSlotCount; ++i) files.push_back(kAlarmFiles[i]);
  for (int i = 1; i < kOneTimePoolCount; ++i) files.push_back(kOneTimeFiles[i]);
  std::vector<ALuint> buffers(files.size());
  for (auto _ : s) {
    alGenBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::FILE* f = std::fopen(files[i].c_str(), "rb");
      std::fseek(f, 0, SEEK_END);
      const long size = std::ftell(f);
      std::fseek(f, 0, SEEK_SET);
      std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
      std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      // The demo bank's files have the canonical 44-byte header.
      const std::uint16_t channels = static_cast<std::uint16_t>(bytes[22] | bytes[23] << 8);
      const std::uint32_t rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16;
      const std::uint16_t bits = static_cast<std::uint16_t>(bytes[34] | bytes[35] << 8);
      const ALenum format = bits == 8 ? (channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8)
                                      : (channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
      alBufferData(buffers[i], format, bytes.data() + 44, static_cast<ALsizei>(bytes.size() - 44),
                   static_cast<ALsizei>(rate));
    }
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
  }
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(alContext);
  alcCloseDevice(alDevice);
}
BENCHMARK(BM_Initialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitializeBaseline)->Unit(benchmark::kMillisecond);

// The demo flight rendered offline, and a bare loopback render of as many
// voices, frame by frame, without the plug-in.
const replay::Summary& demoFlightSummary() {
  static const replay::Summary summary = [] {
    replay::Scenario scenario;
    std::string message;
    replay::loadScenario(KOSOUND_DEMO_FLIGHT, scenario, message);
    replay::ReplayOptions options;
    options.output = (fs::temp_directory_path() / "kosound-bench-flight.wav").string();
    replay::Summary s;
    replay::renderScenario(scenario, options, s);
    return s;
  }();
  return summary;
}

void renderDemoFlight(benchmark::State& s, bool census, const std::string& resampler) {
  demoBank();
  replay::Scenario scenario;
  std::string message;
  replay::loadScenario(KOSOUND_DEMO_FLIGHT, scenario, message);
  replay::ReplayOptions options;
  options.output = (fs::temp_directory_path() / "kosound-bench-flight.wav").string();
  options.countVoices = census;
  options.resampler = resampler;
  double seconds = 0;
  for (auto _ : s) {
    replay::Summary summary;
    replay::renderScenario(scenario, options, summary);
    seconds = summary.seconds;
  }
  s.counters["flight_seconds"] = seconds;
}
void BM_RenderDemoFlight(benchmark::State& s, bool census) { renderDemoFlight(s, census, {}); }
// The same render through OpenAL Soft's default resampler, for the cost of the best.
void BM_RenderDemoFlightLinear(benchmark::State& s) { renderDemoFlight(s, true, "Linear"); }

// The real-time mixer's work per voice: voices of the demo bank's engine
// (11025 Hz) looping at 0.685 of its rate on the default output (OpenAL Soft's
// null driver here, which mixes on its own thread in real time), the
// process's CPU time over a stretch of wall-clock time.
void BM_RealTimeMixerPerVoice(benchmark::State& s, const std::string& resampler) {
  demoBank();
  constexpr int kVoices = 64;
  DevicePtr device;
  if (openAlDeviceFactory(SampleStorage::Mapped, resampler, pulseDefaultSinkQuestion())(&device) != kOk) {
    s.SkipWithError("no real-time OpenAL device");
    return;
  }
  std::vector<BufferPtr> voices;
  BufferPtr master = loadSoundBuffer(*device, "sound/engine.wav");
  for (int i = 0; i < kVoices && master; ++i) {
    BufferPtr v;
    device->duplicateSoundBuffer(*master, &v);
    if (!v) break;
    v->setFrequency(7552);
    v->setVolume(-2000);
    v->play(kPlayLooping);
    voices.push_back(std::move(v));
  }
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
  };
  double cpuSeconds = 0, wallSeconds = 0;
  for (auto _ : s) {
    const double c0 = cpu();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpuSeconds += cpu() - c0;
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  s.counters["voices"] = static_cast<double>(voices.size());
  s.counters["cpu_percent_per_voice"] =
      voices.empty() ? 0.0 : 100.0 * cpuSeconds / wallSeconds / static_cast<double>(voices.size());
  voices.clear();
}
void BM_RenderBareVoices(benchmark::State& s) {
  demoBank();
  const replay::Summary& flight = demoFlightSummary();
  auto loopback = OpenAlLoopback::open();
  DevicePtr device;
  loopback->factory()(&device);
  std::size_t most = 1;
  for (auto v : flight.voicesPerFrame) most = std::max<std::size_t>(most, v);
  std::vector<BufferPtr> voices;
  {
    BufferPtr master = loadSoundBuffer(*device, "sound/engine.wav");
    for (std::size_t i = 0; i < most; ++i) {
      BufferPtr v;
      device->duplicateSoundBuffer(*master, &v);
      voices.push_back(std::move(v));
    }
  }
  const int rate = loopback->rate();
  std::vector<float> audio, block;
  const std::string output = (fs::temp_directory_path() / "kosound-bench-bare.wav").string();
  for (auto _ : s) {
    // Through the same output stage as the tool's render (OpenAL Soft's
    // limiter), into the same output file.
    std::unique_ptr<OpenAlOutputStage> stage = OpenAlOutputStage::open(rate);
    audio.clear();
    audio.reserve(static_cast<std::size_t>(flight.seconds * rate * 2) + 4096);
    for (std::size_t k = 0; k < flight.voicesPerFrame.size(); ++k) {
      for (std::size_t i = 0; i < voices.size(); ++i) {
        if (i < flight.voicesPerFrame[k])
          voices[i]->play(kPlayLooping);
        else
          voices[i]->stop();
      }
      const auto from = static_cast<std::size_t>(static_cast<double>(k) * rate / 60.0 + 0.5);
      const auto to = static_cast<std::size_t>(static_cast<double>(k + 1) * rate / 60.0 + 0.5);
      block.resize((to - from) * 2);
      loopback->render(block.data(), to - from);
      stage->process(block.data(), to - from, audio);
    }
    block.assign(stage->lag() * 2, 0.0f);
    stage->process(block.data(), stage->lag(), audio);
    tools::writeWav(output, tools::WavFormat{2, static_cast<std::uint32_t>(rate), 16}, audio);
  }
  voices.clear();
  s.counters["flight_seconds"] = flight.seconds;
}
// The output stage alone: 62 s of a stereo mix below full scale through
// the limiter, in blocks of a 60 Hz frame, as a render feeds it.
template <typename Make>
void outputStage(benchmark::State& s, Make make) {
  constexpr std::size_t kFrames = 44100 * 62, kBlock = 735;
  std::vector<float> mix(kBlock * 2), out;
  out.reserve(kBlock * 2 + 4096);
  for (std::size_t i = 0; i < kBlock; ++i) mix[2 * i] = mix[2 * i + 1] = 0.5f * std::sin(0.06f * static_cast<float>(i));
  for (auto _ : s) {
    auto stage = make();
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
      out.clear();
      stage->process(mix.data(), kBlock, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  s.counters["flight_seconds"] = 62;
}
// OpenAL Soft's limiter.
void BM_OutputStage(benchmark::State& s) {
  outputStage(s, [] { return OpenAlOutputStage::open(); });
}
// As the tool runs it (with its census of voices for the summary), and the
// plug-in's part alone.
BENCHMARK_CAPTURE(BM_RenderDemoFlight, with_voice_census, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderDemoFlight, plugin_only, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderBareVoices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDemoFlightLinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealTimeMixerPerVoice, best, std::string())->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealTimeMixerPerVoice, linear, std::string("Linear"))
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// What a bank costs in resident memory: a generated bank of 31 files holding
// 124 MiB of samples (4 MiB each, 16-bit stereo at 44100 Hz, noise), loaded by
// one initialize. growth is resident memory after it less before; the peak is
// the highest resident memory while it ran, above where it ended. Goal:
// growth at most 1.1 x the samples + 8 MiB, the peak at most one file above.
constexpr std::uint32_t kLargeFileBytes = 4u << 20;

// A bank of the bench's own is removed when the bench ends; one named by
// KOSOUND_LARGE_BANK is kept (scripts/bench measures DirectSound on it).
struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

using testing::residentBytes;

const fs::path& largeBank() {
  static RemovedAtExit removed;
  static const fs::path path = [] {
    const char* kept = std::getenv("KOSOUND_LARGE_BANK");
    fs::path dir = kept && *kept ? fs::path(kept)
                                 : fs::temp_directory_path() / ("kosound-bench-large-" + std::to_string(::getpid()));
    if (!(kept && *kept)) removed.path = dir;
    fs::create_directories(dir / "sound");
    fs::create_directories(dir / "plugin");
    std::ofstream(dir / "plugin" / "sndTarnwick.cfg") << "# no choices\n";
    std::vector<std::string> files;
    for (int i = 1; i < kEngineSlotCount; ++i) files.push_back(kEngineFiles[i]);
    for (int i = 1; i < kGunSlotCount; ++i) files.push_back(kGunFiles[i]);
    for (int i = 1; i < kAlarmSlotCount; ++i) files.push_back(kAlarmFiles[i]);
    for (int i = 1; i < kOneTimePoolCount; ++i) files.push_back(kOneTimeFiles[i]);
    // Written in small pieces, so that the writing leaves no heap behind to
    // flatter the measurement.
    std::uint32_t x = 1;
    std::vector<std::int16_t> piece(32768);
    for (const std::string& name : files) {
      std::ofstream out(dir / name, std::ios::binary);
      auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
      auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
      out.write("RIFF", 4);
      u32(36 + kLargeFileBytes);
      out.write("WAVEfmt ", 8);
      u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
      out.write("data", 4);
      u32(kLargeFileBytes);
      for (std::uint32_t written = 0; written < kLargeFileBytes; written += piece.size() * 2) {
        for (auto& v : piece) v = static_cast<std::int16_t>((x = x * 214013u + 2531011u) >> 16);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 2));
      }
    }
    return dir;
  }();
  return path;
}

// The highest resident memory since the last reset (VmHWM), in bytes.
long peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One measurement, in a process that has done nothing else: the bench runs
// itself again as "--resident-growth KIND BANK", which prints the growth and
// the peak above the end on standard error. (A forked child would inherit the
// heap the other benchmarks gave back, and reuse it unseen.)
int residentGrowthChild(const std::string& kind, const fs::path& bank) {
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the trace lines
  fs::current_path(bank);
  std::unique_ptr<OpenAlLoopback> loopback;
  std::unique_ptr<PluginState> state;
  std::int32_t (*moduleInitialize)(void*) = nullptr;
  if (kind == "module") {
    void* module = dlopen(KOSOUND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr)
      moduleInitialize = reinterpret_cast<std::int32_t (*)(void*)>(dlsym(module, "KoSoundDllInitialize"));
    if (moduleInitialize == nullptr) return 1;
  } else {
    loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, nullptr,
                                    kind == "copied" ? SampleStorage::Copied : SampleStorage::Mapped);
    if (!loopback) return 1;
    state = std::make_unique<PluginState>(loopback->factory(), [] { return 0u; });
  }
  const long before = residentBytes();
  resetPeakResident();
  const bool loaded = moduleInitialize ? moduleInitialize(nullptr) == 0 : initialize(*state, nullptr) == kOk;
  if (!loaded) return 1;
  const long after = residentBytes();
  std::fprintf(stderr, "\nresident %ld %ld\n", after - before, std::max(0L, peakResidentBytes() - after));
  return 0;
}

void measureResidentGrowth(benchmark::State& s, const char* kind) {
  const fs::path bank = largeBank();
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const double samples = 31.0 * kLargeFileBytes;
  long growth = -1, peakAbove = -1;
  for (auto _ : s) {
    const std::string command =
        "'" + self.string() + "' --resident-growth " + kind + " '" + bank.string() + "' 2>&1 >/dev/null";
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) break;
    char line[256];
    while (std::fgets(line, sizeof line, child) != nullptr)
      if (std::sscanf(line, "resident %ld %ld", &growth, &peakAbove) == 2) continue;
    if (pclose(child) != 0) growth = -1;
  }
  if (growth < 0) {
    s.SkipWithError("the measurement failed");
    return;
  }
  s.counters["samples_MiB"] = samples / 1048576.0;
  s.counters["growth_MiB"] = static_cast<double>(growth) / 1048576.0;
  s.counters["growth_over_samples"] = static_cast<double>(growth) / samples;
  s.counters["goal_MiB"] = (1.1 * samples + 8 * 1048576.0) / 1048576.0;
  s.counters["peak_above_MiB"] = static_cast<double>(peakAbove) / 1048576.0;
}

// Through the loopback renderer, on a state of the bench's own; with the
// samples mapped, or copied as where OpenAL Soft cannot map a buffer.
void BM_ResidentGrowthLoopback(benchmark::State& s, const char* kind) { measureResidentGrowth(s, kind); }

// Through the built module on the OpenAL device (OpenAL Soft's null driver
// under scripts/bench), loaded as a host loads it.
void BM_ResidentGrowthModule(benchmark::State& s) { measureResidentGrowth(s, "module"); }

BENCHMARK_CAPTURE(BM_ResidentGrowthLoopback, mapped, "mapped")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResidentGrowthLoopback, copied, "copied")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentGrowthModule)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kosound::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--resident-growth")
    return kosound::bench::residentGrowthChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The table goes to standard error: standard output carries the plug-in's
  // trace lines, which are sent away.
  benchmark::ConsoleReporter console;
  console.SetOutputStream(&std::cerr);
  console.SetErrorStream(&std::cerr);
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}
