// The stream on the server (see the header).
#include "audio/pulse/stream_connection.h"

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "audio/pulse/target_latency.h"

namespace kosound {

namespace {

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The longest the thread waits in one turn of its loop, so that it sees at
// once that it is to end.
constexpr std::chrono::microseconds kStep{4000};
constexpr std::size_t kMostFramesAWrite = 4096;
// Corked once the mix has been silent this long, so that the server's sink
// may sleep through a paused game or a long quiet (its suspend on idle).
constexpr std::chrono::milliseconds kQuietBeforeCork{2000};

// Nothing a listener could hear (below -120 dBFS).
bool silent(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return std::fabs(x) < 1e-6f; });
}

std::uint32_t bytesOf(std::chrono::milliseconds ms, int rate) {
  return static_cast<std::uint32_t>(static_cast<long long>(ms.count()) * rate / 1000) * kFrameBytes;
}

// The name the host's binary goes by, for the mixer (as OpenAL Soft's own
// stream shows it).
std::string programName() {
  return program_invocation_short_name != nullptr && *program_invocation_short_name ? program_invocation_short_name
                                                                                    : "KoSound";
}

bool onPipeWire(const std::string& server) { return server.find("PipeWire") != std::string::npos; }

}  // namespace

ServerStream::~ServerStream() {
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

// Asks the server and turns the loop until it answers, or by the deadline.
template <typename Stopped, typename Ask>
void ServerStream::ask(Clock::time_point deadline, Stopped stopped, bool& done, Ask ask) {
  pa_operation* o = ask();
  if (o == nullptr) return;
  turnPulseLoop<Clock>(
      pa_, loop_, deadline, [&] { return done || stopped(); }, kStep);
  if (!done) pa_.cancel(o);
  pa_.operationUnref(o);
}

// The server's name and version ("pulseaudio 16.1", "PulseAudio (on
// PipeWire 0.3.65) 15.0.0"), or a plain word when it does not say in time;
// and the rate of its default sink, or 0.
template <typename Stopped>
void ServerStream::askServer(Clock::time_point deadline, Stopped stopped, std::string* name, int* rate) {
  struct Asked {
    std::string name, sink;
    int rate = 0;
    bool done = false;
  } asked;
  ask(deadline, stopped, asked.done, [&] {
    return pa_.serverInfo(
        context_,
        [](pa_context*, const pa_server_info* info, void* to) {
          auto* a = static_cast<Asked*>(to);
          if (info != nullptr && info->server_name != nullptr) {
            a->name = info->server_name;
            if (info->server_version != nullptr) a->name += std::string(" ") + info->server_version;
          }
          if (info != nullptr && info->default_sink_name != nullptr) a->sink = info->default_sink_name;
          a->done = true;
        },
        &asked);
  });
  *name = asked.name.empty() ? "the sound server" : asked.name;
  if (asked.sink.empty()) return;
  asked.done = false;
  ask(deadline, stopped, asked.done, [&] {
    return pa_.sinkInfoByName(
        context_, asked.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int last, void* to) {
          auto* a = static_cast<Asked*>(to);
          if (info != nullptr && a->rate == 0) a->rate = static_cast<int>(info->sample_spec.rate);
          if (last != 0 || info == nullptr) a->done = true;
        },
        &asked);
  });
  *rate = asked.rate;
}

bool ServerStream::connect(StreamShared& s, Clock::time_point deadline, int* rate) {
  loop_ = pa_.mainloopNew();
  if (loop_ == nullptr) return false;
  pa_proplist* app = pa_.proplistNew();
  name_ = programName();
  pa_.proplistSets(app, PA_PROP_APPLICATION_NAME, name_.c_str());
  pa_.proplistSets(app, PA_PROP_APPLICATION_ID, name_.c_str());
  pa_.proplistSets(app, PA_PROP_APPLICATION_ICON_NAME, "applications-games");
  context_ = pa_.contextNewWithProplist(pa_.mainloopApi(loop_), name_.c_str(), app);
  pa_.proplistFree(app);
  if (context_ == nullptr || pa_.connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  auto stopped = [&] { return toldToEnd(s); };
  if (!turnPulseLoop<Clock>(
          pa_, loop_, deadline,
          [&] {
            return stopped() || !PA_CONTEXT_IS_GOOD(pa_.state(context_)) || pa_.state(context_) == PA_CONTEXT_READY;
          },
          kStep) ||
      pa_.state(context_) != PA_CONTEXT_READY)
    return false;
  askServer(deadline, stopped, &s.server, rate);
  return !stopped();
}

bool ServerStream::open(StreamShared& s, Clock::time_point deadline) {
  auto stopped = [&] { return toldToEnd(s); };
  const int rate = s.mixer.loopback->rate();
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 2};
  pa_proplist* media = pa_.proplistNew();
  pa_.proplistSets(media, PA_PROP_MEDIA_NAME, "KoSound");
  // The mixer remembers a stream's volume and sink by a key, which both
  // servers take from the role before the program: with "game" alone every
  // game would share this stream's. PulseAudio takes a key given outright;
  // PipeWire's session manager has no such key, so there the stream says
  // no role and is remembered by its program's id.
  const std::string remembered = "sink-input-by-application-id:" + name_;
  pa_.proplistSets(media, "module-stream-restore.id", remembered.c_str());
  if (!onPipeWire(s.server)) pa_.proplistSets(media, PA_PROP_MEDIA_ROLE, "game");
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
  if (!turnPulseLoop<Clock>(
          pa_, loop_, deadline,
          [&] {
            return stopped() || !PA_STREAM_IS_GOOD(pa_.streamState(stream_)) ||
                   pa_.streamState(stream_) == PA_STREAM_READY;
          },
          kStep) ||
      pa_.streamState(stream_) != PA_STREAM_READY)
    return false;
  s.targetMs.store(static_cast<int>(target_.count()));
  return true;
}

void ServerStream::cork(bool corked) {
  if (corked) {
    // What waits in the server is silence: dropped, so that the next sound
    // does not wait behind it.
    if (pa_operation* o = pa_.flush(stream_, nullptr, nullptr)) pa_.operationUnref(o);
  }
  if (pa_operation* o = pa_.cork(stream_, corked ? 1 : 0, nullptr, nullptr)) pa_.operationUnref(o);
}

void ServerStream::play(StreamShared& s) {
  std::vector<float> mix, out, first;
  mix.reserve(kMostFramesAWrite * 2);
  out.reserve((kMostFramesAWrite + s.mixer.stage->lag()) * 2);
  const int rate = s.mixer.loopback->rate();
  bool wrote = false;
  TargetLatency latency(target_, s.options.most, Clock::now());
  auto lastSound = Clock::now();
  bool corked = false;
  Clock::time_point corkedAt;
  long long renderedCorked = 0;
  auto render = [&](std::size_t frames) {
    mix.resize(frames * 2);
    s.mixer.loopback->render(mix.data(), frames);
    out.clear();
    s.mixer.stage->process(mix.data(), frames, out);
  };
  while (!toldToEnd(s)) {
    // A turn of the loop: the server's requests, or a few milliseconds.
    if (pa_.prepare(loop_, static_cast<int>(kStep.count())) < 0 || pa_.poll(loop_) < 0 || pa_.dispatch(loop_) < 0)
      return;
    if (!PA_CONTEXT_IS_GOOD(pa_.state(context_)) || !PA_STREAM_IS_GOOD(pa_.streamState(stream_))) return;
    const auto now = Clock::now();
    if (corked) {
      // The voices' time goes on while nothing is sent (a one-time sound
      // ends, a burst runs out): the mix is rendered as it would have played,
      // and the stream uncorked with the first sound, which then plays first.
      const long long due =
          std::chrono::duration_cast<std::chrono::microseconds>(now - corkedAt).count() * rate / 1000000 -
          renderedCorked;
      for (long long left = due; left > 0 && first.empty();) {
        const auto frames = static_cast<std::size_t>(std::min<long long>(left, kMostFramesAWrite));
        render(frames);
        renderedCorked += static_cast<long long>(frames);
        left -= static_cast<long long>(frames);
        if (!silent(out)) first = out;
      }
      s.ranDry.store(false);
      if (first.empty()) continue;
      cork(false);
      corked = false;
      wrote = false;
      lastSound = now;
    }
    std::size_t writable = pa_.writableSize(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    // Dry: the server says so, or it has taken all we gave it (a server
    // that takes more a turn than the target holds, as PipeWire's graph
    // after a move to a sink with a longer quantum, says so only once).
    const pa_buffer_attr* granted = pa_.bufferAttr(stream_);
    const bool emptied = wrote && granted != nullptr && writable >= granted->tlength;
    const TargetLatency::Ms was = latency.target();
    if ((s.ranDry.exchange(false) || emptied) && latency.ranDry(now)) s.underruns.fetch_add(1);
    latency.played(now);
    if (latency.target() != was) {
      target_ = latency.target();
      setAttributes(rate);
      if (pa_operation* o = pa_.setBufferAttr(stream_, &attributes_, nullptr, nullptr)) pa_.operationUnref(o);
      s.targetMs.store(static_cast<int>(target_.count()));
    }
    writable -= std::min(writable, heldBack(granted, rate));
    if (!first.empty()) {
      if (pa_.write(stream_, first.data(), first.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      s.frames.fetch_add(first.size() / 2, std::memory_order_relaxed);
      writable -= std::min(writable, first.size() * sizeof(float));
      first.clear();
      wrote = true;
    }
    while (writable >= kFrameBytes) {
      const std::size_t frames = std::min(writable / kFrameBytes, kMostFramesAWrite);
      render(frames);
      if (!out.empty() && pa_.write(stream_, out.data(), out.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return;
      if (!silent(out)) lastSound = now;
      s.frames.fetch_add(out.size() / 2, std::memory_order_relaxed);
      wrote = wrote || !out.empty();
      writable -= frames * kFrameBytes;
    }
    if (wrote && now - lastSound >= kQuietBeforeCork) {
      cork(true);
      corked = true;
      corkedAt = Clock::now();
      renderedCorked = 0;
    }
  }
}

// The server may grant a longer buffer than the target (PipeWire's is
// three of its quanta at least); only the target's worth, in whole requests
// of the server's, is kept in it (bytesKept), so that a sound starts about
// a target from its call and not a granted buffer.
std::size_t ServerStream::heldBack(const pa_buffer_attr* granted, int rate) const {
  if (granted == nullptr) return 0;
  return granted->tlength - bytesKept(bytesOf(target_, rate), granted->prebuf, granted->tlength, granted->minreq);
}

void ServerStream::setAttributes(int rate) {
  attributes_.maxlength = static_cast<std::uint32_t>(-1);
  attributes_.tlength = bytesOf(target_, rate);
  attributes_.prebuf = bytesOf(target_, rate) / 2;
  attributes_.minreq = std::max<std::uint32_t>(bytesOf(target_, rate) / 4, 64 * kFrameBytes);
  attributes_.fragsize = static_cast<std::uint32_t>(-1);
}

}  // namespace kosound
#endif
