// The plug-in's own stream (see the header).
#include "audio/openal/pulse_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/openal/openal_device.h"
#include "audio/openal/pulse_library.h"
#include "platform/background_thread.h"

namespace kosound {

namespace {

using Clock = std::chrono::steady_clock;

// Once a stream of ours has played in this process, a server is what the
// desktop runs: while it restarts (its socket gone a moment), the stream is
// tried again rather than OpenAL Soft's own device.
std::atomic<bool> streamedOnce{false};

// A stream's mixer: OpenAL Soft's loopback device the voices play on, and
// the output stage after it.
struct Mixer {
  std::shared_ptr<OpenAlLoopback> loopback;  // the voices' mix
  std::unique_ptr<OpenAlOutputStage> stage;  // its limiter, as a render's
};

// The mixer of a released stream device, kept for the next one. Together
// its two devices hold some 17 MB (OpenAL Soft's voices and mixing buffers),
// made in the heap of the thread that opens them: opened anew at each server
// restart they left a player's memory higher after every restart, glibc
// keeping a heap for each thread. One is kept, as a recovery opens the new
// device while the old one is still there and then releases the old.
//
// An opening's thread may still run as the module is unloaded or the process
// exits: the spare's place is never destroyed, and only the mixer in it is
// closed then; one kept after that is closed by its keeper.
class SpareMixer {
 public:
  static SpareMixer& get() {
    static SpareMixer* const spare = new SpareMixer;
    return *spare;
  }
  Mixer take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(mixer_);
  }
  // Kept when none is, and no voice of another stream is left in it.
  void keep(Mixer mixer) {
    if (!mixer.loopback || !mixer.stage || !mixer.loopback->idle()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (mixer_.loopback || closed_) return;  // closed on the way out, the lock let go
    mixer_ = std::move(mixer);
  }
  void close() {
    Mixer mixer;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    mixer = std::move(mixer_);
  }  // the lock let go first, then the mixer

 private:
  std::mutex mutex_;
  Mixer mixer_;
  bool closed_ = false;
};

// Closes the spare as the module is unloaded (or the process exits).
struct SpareClosedAtUnload {
  ~SpareClosedAtUnload() { SpareMixer::get().close(); }
} spareClosedAtUnload;

// What the device and its thread share; the thread may outlive the device.
struct StreamShared {
  Mixer mixer;
  PulseStreamOptions options;
  Clock::time_point began = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<bool> playing{false}, failed{false};
  std::atomic<unsigned> underruns{0};
  std::atomic<int> targetMs{0};
  std::atomic<unsigned long> frames{0};
  std::atomic<bool> ranDry{false};
  // The server's name and version, as it gives them; set before playing.
  std::string server;
  // Said by the thread once its stream plays and as it ends; abandoned by
  // one that waited for its end in vain, the thread then closing the mixer
  // itself.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool ended = false;
  bool abandoned = false;
};

// How long releasing the device waits for its thread to let go of OpenAL
// Soft: the thread turns its loop in steps of a few milliseconds and never
// waits on the server, so this is a bound never reached; a host that exits
// right after Terminate finds no thread of ours inside the library then.
constexpr std::chrono::milliseconds kEndPatience{250};

// Tells the thread to end and, once it has let go of the mixer, keeps that
// for the next device.
void letGo(StreamShared& s) {
  s.stop.store(true);  // the thread ends on its next turn
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.changed.wait_for(lock, kEndPatience, [&] { return s.ended; })) {
    s.abandoned = true;
    return;
  }
  Mixer mixer = std::move(s.mixer);
  lock.unlock();
  SpareMixer::get().keep(std::move(mixer));
}

class PulseStreamDevice final : public ForwardingDevice {
 public:
  PulseStreamDevice(std::shared_ptr<StreamShared> shared, DevicePtr voices)
      : ForwardingDevice(std::move(voices)), shared_(std::move(shared)) {}
  ~PulseStreamDevice() override {
    inner_.reset();
    letGo(*shared_);
  }

  // Gone once the stream failed: another device is then tried.
  bool connected() override { return !shared_->failed.load(std::memory_order_acquire); }

  // Where it plays, once it does; then each time its buffer grew.
  std::string news() override {
    if (!shared_->playing.load(std::memory_order_acquire)) return {};
    std::string said;
    const int target = shared_->targetMs.load();
    if (!toldWhere_) {
      toldWhere_ = true;
      toldTarget_ = target;
      said = "the sound plays on its own stream to " + shared_->server + ", " + std::to_string(target) + " ms ahead";
    }
    if (target > toldTarget_) {
      toldTarget_ = target;
      const unsigned dry = shared_->underruns.load();
      said += (said.empty() ? "" : "; ") + std::string("the stream ran dry (") +
              (dry == 1 ? std::string("once") : std::to_string(dry) + " times") + " so far): it now plays " +
              std::to_string(target) + " ms ahead";
    }
    return said;
  }

  const StreamShared& shared() const { return *shared_; }

 private:
  std::shared_ptr<StreamShared> shared_;
  bool toldWhere_ = false;
  int toldTarget_ = 0;
};

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The longest the thread waits in one turn of its loop, so that it sees at
// once that it is to end.
constexpr std::chrono::microseconds kStep{4000};
constexpr std::size_t kMostFramesAWrite = 4096;
// A hiccup makes the server say the stream ran dry more than once: the
// target grows once for them.
constexpr std::chrono::milliseconds kGrowthInterval{200};

std::uint32_t bytesOf(std::chrono::milliseconds ms, int rate) {
  return static_cast<std::uint32_t>(static_cast<long long>(ms.count()) * rate / 1000) * kFrameBytes;
}

// The name the host's binary goes by, for the mixer (as OpenAL Soft's own
// stream shows it).
std::string programName() {
  return program_invocation_short_name != nullptr && *program_invocation_short_name ? program_invocation_short_name
                                                                                      : "KoSound";
}

// The render thread asks for real-time scheduling where the system grants
// it within its limit (RLIMIT_RTPRIO, or as root), and plays at ordinary
// priority otherwise. Its own thread only: nothing process-wide changes.
void askForRealTime() {
  struct rlimit limit {};
  int most = 0;
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0) most = limit.rlim_cur == RLIM_INFINITY ? 99 : static_cast<int>(limit.rlim_cur);
  if (geteuid() == 0) most = 99;
  if (most <= 0) return;
  sched_param param{};
  param.sched_priority = std::min(most, std::min(10, sched_get_priority_max(SCHED_RR)));
  (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

// One connection, one stream and their main loop, turned by the thread
// alone; closed as it goes (never waiting on the server).
class Stream {
 public:
  explicit Stream(const PulseCalls& pa) : pa_(pa) {}
  ~Stream() {
    if (stream_ != nullptr) {
      pa_.streamDisconnect(stream_);
      pa_.streamUnref(stream_);
    }
    if (context_ != nullptr) {
      pa_.disconnect(context_);
      pa_.contextUnref(context_);
    }
    if (loop_ != nullptr) pa_.mainloopFree(loop_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Connects and opens the stream on no named sink, by the deadline.
  bool open(StreamShared& s, Clock::time_point deadline) {
    loop_ = pa_.mainloopNew();
    if (loop_ == nullptr) return false;
    pa_proplist* app = pa_.proplistNew();
    const std::string name = programName();
    pa_.proplistSets(app, PA_PROP_APPLICATION_NAME, name.c_str());
    pa_.proplistSets(app, PA_PROP_APPLICATION_ICON_NAME, "applications-games");
    context_ = pa_.contextNewWithProplist(pa_.mainloopApi(loop_), name.c_str(), app);
    pa_.proplistFree(app);
    if (context_ == nullptr || pa_.connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    auto stopped = [&] { return s.stop.load(std::memory_order_relaxed); };
    if (!turnPulseLoop<Clock>(pa_, loop_, deadline, [&] {
          return stopped() || !PA_CONTEXT_IS_GOOD(pa_.state(context_)) || pa_.state(context_) == PA_CONTEXT_READY;
        }, kStep) ||
        pa_.state(context_) != PA_CONTEXT_READY)
      return false;
    s.server = serverName(deadline, stopped);

    const int rate = s.mixer.loopback->rate();
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 2};
    pa_proplist* media = pa_.proplistNew();
    pa_.proplistSets(media, PA_PROP_MEDIA_NAME, "KoSound");
    pa_.proplistSets(media, PA_PROP_MEDIA_ROLE, "game");
    pa_.proplistSets(media, PA_PROP_APPLICATION_ICON_NAME, "applications-games");
    stream_ = pa_.streamNew(context_, "KoSound", &sampleFormat, nullptr, media);
    pa_.proplistFree(media);
    if (stream_ == nullptr) return false;
    pa_.setUnderflowCallback(
        stream_, [](pa_stream*, void* shared) { static_cast<StreamShared*>(shared)->ranDry.store(true); }, &s);
    target_ = s.options.target;
    setAttributes(rate);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_.connectPlayback(stream_, nullptr, &attributes_, flags, nullptr, nullptr) < 0) return false;
    if (!turnPulseLoop<Clock>(pa_, loop_, deadline, [&] {
          return stopped() || !PA_STREAM_IS_GOOD(pa_.streamState(stream_)) ||
                 pa_.streamState(stream_) == PA_STREAM_READY;
        }, kStep) ||
        pa_.streamState(stream_) != PA_STREAM_READY)
      return false;
    s.targetMs.store(static_cast<int>(target_.count()));
    return true;
  }

  // Renders what the server asks for, until told to stop or the stream fails.
  void play(StreamShared& s) {
    std::vector<float> mix, out;
    mix.reserve(kMostFramesAWrite * 2);
    out.reserve((kMostFramesAWrite + s.mixer.stage->lag()) * 2);
    const int rate = s.mixer.loopback->rate();
    bool wrote = false;
    Clock::time_point grown{};
    while (!s.stop.load(std::memory_order_relaxed)) {
      // A turn of the loop: the server's requests, or a few milliseconds.
      if (pa_.prepare(loop_, static_cast<int>(kStep.count())) < 0 || pa_.poll(loop_) < 0 || pa_.dispatch(loop_) < 0) return;
      if (!PA_CONTEXT_IS_GOOD(pa_.state(context_)) || !PA_STREAM_IS_GOOD(pa_.streamState(stream_))) return;
      std::size_t writable = pa_.writableSize(stream_);
      if (writable == static_cast<std::size_t>(-1)) return;
      // Dry: the server says so, or it has taken all we gave it (a server
      // that takes more a turn than the target holds, as PipeWire's graph
      // after a move to a sink with a longer quantum, says so only once).
      const pa_buffer_attr* granted = pa_.bufferAttr(stream_);
      const bool emptied = wrote && granted != nullptr && writable >= granted->tlength;
      if (s.ranDry.exchange(false) || emptied) {
        const auto now = Clock::now();
        if (now - grown >= kGrowthInterval) {
          grown = now;
          s.underruns.fetch_add(1);
          if (target_ < s.options.most) {
            target_ = std::min(s.options.most, target_ * 3 / 2 + std::chrono::milliseconds(1));
            setAttributes(rate);
            if (pa_operation* o = pa_.setBufferAttr(stream_, &attributes_, nullptr, nullptr)) pa_.operationUnref(o);
            s.targetMs.store(static_cast<int>(target_.count()));
          }
        }
      }
      writable -= std::min(writable, heldBack(granted, rate));
      while (writable >= kFrameBytes) {
        const std::size_t frames = std::min(writable / kFrameBytes, kMostFramesAWrite);
        mix.resize(frames * 2);
        s.mixer.loopback->render(mix.data(), frames);
        out.clear();
        s.mixer.stage->process(mix.data(), frames, out);
        if (!out.empty() && pa_.write(stream_, out.data(), out.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
          return;
        s.frames.fetch_add(out.size() / 2, std::memory_order_relaxed);
        wrote = wrote || !out.empty();
        writable -= frames * kFrameBytes;
      }
    }
  }

 private:
  // The server's name and version ("pulseaudio 16.1", "PulseAudio (on
  // PipeWire 0.3.65) 15.0.0"), or a plain word when it does not say in time.
  template <typename Stopped>
  std::string serverName(Clock::time_point deadline, Stopped stopped) {
    struct Asked {
      std::string name;
      bool done = false;
    } asked;
    pa_operation* o = pa_.serverInfo(
        context_,
        [](pa_context*, const pa_server_info* info, void* to) {
          auto* a = static_cast<Asked*>(to);
          if (info != nullptr && info->server_name != nullptr) {
            a->name = info->server_name;
            if (info->server_version != nullptr) a->name += std::string(" ") + info->server_version;
          }
          a->done = true;
        },
        &asked);
    if (o != nullptr) {
      turnPulseLoop<Clock>(pa_, loop_, deadline, [&] { return asked.done || stopped(); }, kStep);
      if (!asked.done) pa_.cancel(o);
      pa_.operationUnref(o);
    }
    return asked.name.empty() ? "the sound server" : asked.name;
  }

  // The server may grant a longer buffer than the target (PipeWire's is
  // three of its quanta at least); only the target's worth is kept in it, so
  // that a sound starts a target from its call and not a granted buffer.
  // Never less than the server waits for before it plays.
  std::size_t heldBack(const pa_buffer_attr* granted, int rate) const {
    if (granted == nullptr) return 0;
    const std::size_t fill = std::max<std::size_t>(bytesOf(target_, rate), granted->prebuf);
    return granted->tlength > fill ? granted->tlength - fill : 0;
  }

  void setAttributes(int rate) {
    attributes_.maxlength = static_cast<std::uint32_t>(-1);
    attributes_.tlength = bytesOf(target_, rate);
    attributes_.prebuf = bytesOf(target_, rate) / 2;
    attributes_.minreq = std::max<std::uint32_t>(bytesOf(target_, rate) / 4, 64 * kFrameBytes);
    attributes_.fragsize = static_cast<std::uint32_t>(-1);
  }

  const PulseCalls& pa_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_buffer_attr attributes_{};
  std::chrono::milliseconds target_{10};
};

void streamThread(const std::shared_ptr<StreamShared>& s) {
  const PulseCalls* pa = PulseCalls::get();
  if (pa == nullptr) {
    s->failed.store(true, std::memory_order_release);
    return;
  }
  askForRealTime();
  {
    Stream stream(*pa);
    if (stream.open(*s, s->began + s->options.patience) && !s->stop.load()) {
      streamedOnce.store(true, std::memory_order_relaxed);
      s->playing.store(true, std::memory_order_release);
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->started = true;
      }
      s->changed.notify_all();
      stream.play(*s);
    }
  }
  s->playing.store(false, std::memory_order_release);
  if (!s->stop.load()) s->failed.store(true, std::memory_order_release);
}

// The thread's work: the stream, then the end said; the mixer is the
// device's to keep, or the thread's to close when the device left first.
void runStream(const std::shared_ptr<StreamShared>& s) {
  streamThread(s);
  std::unique_lock<std::mutex> lock(s->mutex);
  s->ended = true;
  if (s->abandoned) {
    Mixer mixer = std::move(s->mixer);
    lock.unlock();
    mixer = Mixer{};
    malloc_trim(0);  // its buffers were made in this thread's heap
    return;
  }
  lock.unlock();
  s->changed.notify_all();
}

// Where libpulse looks for its server: PULSE_SERVER, else the runtime
// directory's pulse/native (as XDG_RUNTIME_DIR or /run/user/UID gives it).
bool serverSocketThere() {
  auto socketAt = [](const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
  };
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server) {
    const std::string named = server;
    if (named.rfind("unix:", 0) == 0) return socketAt(named.substr(5));
    return named[0] != '/' || socketAt(named);  // a host to reach over the network: tried
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime != nullptr && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
  return socketAt(dir + "/pulse/native");
}
#endif

}  // namespace

bool pulseStreamChosen() {
#if defined(KOSOUND_HAVE_PULSE_HEADERS)
  // ALSOFT_DRIVERS names the drivers OpenAL Soft may play on: one that
  // leaves PulseAudio out asks for another way to the sound.
  if (const char* drivers = std::getenv("ALSOFT_DRIVERS"); drivers != nullptr && *drivers) {
    const std::string list = drivers;
    bool pulse = false;
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t end = std::min(list.find(',', at), list.size());
      std::string name = list.substr(at, end - at);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      pulse = pulse || name == "pulse";
      at = end + 1;
    }
    if (!pulse) return false;
  }
  return PulseCalls::get() != nullptr && (streamedOnce.load(std::memory_order_relaxed) || serverSocketThere());
#else
  return false;
#endif
}

DeviceFactory pulseStreamDeviceFactory(PulseStreamOptions options) {
  return [options](DevicePtr* out) -> Result {
#if defined(KOSOUND_HAVE_PULSE_HEADERS)
    if (PulseCalls::get() == nullptr) return kErrNoDriver;
    auto shared = std::make_shared<StreamShared>();
    shared->options = options;
    shared->mixer = SpareMixer::get().take();
    if (shared->mixer.loopback) {
      shared->mixer.stage->flush();
    } else {
      Result error = kOk;
      shared->mixer.loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, &error);
      if (!shared->mixer.loopback) return error != kOk ? error : kErrNoDriver;
      shared->mixer.stage = OpenAlOutputStage::open(shared->mixer.loopback->rate());
      if (!shared->mixer.stage) return kErrNoDriver;
    }
    DevicePtr voices;
    const Result made = shared->mixer.loopback->factory()(&voices);
    if (made != kOk) return made;
    if (!platform::startDetached([shared] { runStream(shared); })) return kErrNoDriver;
    // A device only once its stream plays: the recovery takes a device for
    // the sound come back. This waits on the thread that opens (the host
    // waits for a first opening a moment at most: bounded_opening.h).
    bool refused = false;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_for(lock, options.patience, [&] { return shared->started || shared->ended; });
      if (!shared->started) refused = shared->ended;
    }
    if (!shared->playing.load(std::memory_order_acquire)) {
      voices.reset();
      letGo(*shared);
      // Refused (no answer is waited out instead): a server's socket left
      // behind, or a server that turns streams away, before any stream of
      // ours has played here. OpenAL Soft's own device then, as where there is
      // no server.
      if (refused && !streamedOnce.load(std::memory_order_relaxed) && options.whenRefused)
        return options.whenRefused(out);
      return kErrNoDriver;
    }
    *out = std::make_unique<PulseStreamDevice>(shared, std::move(voices));
    return kOk;
#else
    (void)options;
    (void)out;
    return kErrNoDriver;
#endif
  };
}

bool pulseStreamStatus(SoundDevice& device, PulseStreamStatus* out) {
  auto* d = dynamic_cast<PulseStreamDevice*>(&device);
  if (d == nullptr || out == nullptr) return false;
  const StreamShared& s = d->shared();
  out->playing = s.playing.load();
  out->failed = s.failed.load();
  out->underruns = s.underruns.load();
  out->targetMs = s.targetMs.load();
  out->frames = s.frames.load();
  return true;
}

}  // namespace kosound
