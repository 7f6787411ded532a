// The OpenAL Soft back end: the device interface on OpenAL, either on the
// default output device in real time or through a loopback renderer whose
// time advances only when it renders (ALC_SOFT_loopback), for offline rendering
// and deterministic tests.
//
// Mapping: one AL buffer per loaded sound, one AL source per voice; a duplicate
// is a new source on the same AL buffer, which lives until its last voice is
// released. Stop is pause (the position is kept); volume v is gain 10^(v/2000);
// frequency f is pitch f / the buffer's own rate.
//
// Where OpenAL Soft differs from DirectSound 8:
//  - Pitch: OpenAL Soft bounds a voice's resampling step (its mixer's
//    MAX_PITCH) rather than a rate. DirectSound's range, 100 to 200000 Hz,
//    stays below that bound at a 44.1 kHz output: 200000 Hz was measured to
//    play at its true pitch, even for a buffer recorded at 400 Hz. Rates
//    outside the range are refused here before OpenAL sees them.
//  - Sources: voices are AL sources, of which the back end asks for 256 mono
//    and 256 stereo; past that a duplicate fails (none), as a DirectSound
//    device out of memory does. DirectSound has no such fixed count.
//  - A buffer's samples are held once, in the AL buffer's own storage, mapped
//    for the length of a lock (AL_SOFT_map_buffer, experimental in OpenAL Soft
//    1.19 as AL_SOFTX_map_buffer, persistently, so that a buffer whose voices
//    play can be locked and written as in DirectSound). Without the extension
//    the samples are kept in a host-side copy beside the AL buffer that lock
//    hands out and unlock uploads; relocking a buffer whose voices play then
//    uploads nothing (AL refuses to replace a buffer in use).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "audio/device/sound_device.h"
#include "audio/openal/default_output.h"

namespace kosound {

// Where a buffer's samples live: in the AL buffer, mapped when locked (where
// OpenAL Soft offers the extension), or in a copy beside it.
enum class SampleStorage { Mapped, Copied };

// Which of OpenAL Soft's resamplers the plug-in's voices play through. Every
// source the back end makes, duplicates included, takes the best one the
// library names (AL_SOFT_source_resampler), set on the source alone: the
// library's default, and so every source of the host's own, stays as it is.
struct OpenAlResampler {
  std::string chosen;                // "23rd order Sinc"; empty: no OpenAL device
  std::vector<std::string> offered;  // the library's names, in its order
  bool choosable = false;            // false: the library's default plays
};

// How well a resampler of that name rejects images, higher is better; -1
// for a name it does not know (never preferred to a known one).
int resamplerRank(const std::string& name);

// The choice this library makes, asked of a loopback device of its own.
OpenAlResampler openAlResampler();

// The resampler index a voice of this back end plays through; for tests.
bool openAlSourceResampler(SoundBuffer& buffer, int* resampler);

// Creates a device on the default output, mixing in real time. resampler:
// the name of one to take instead of the best (for comparisons), where the
// library offers it. watchDefault: how each device asks which output is the
// desktop's default, so that it says it is gone once the default is another
// (default_output.h; the sound server's answer is audio/pulse/default_sink.h);
// none: the device stays where it opened.
DeviceFactory openAlDeviceFactory(SampleStorage storage = SampleStorage::Mapped, const std::string& resampler = {},
                                  DefaultOutputQuestion watchDefault = {});

// Whether the buffer's samples live in its mapped AL buffer (false: a copy).
bool openAlSamplesMapped(SoundBuffer& buffer);

// The play position of a buffer of this back end, in sample frames; for tests
// that measure how far the real-time mixer has gone.
bool openAlSampleOffset(SoundBuffer& buffer, std::uint32_t* frames);

struct AlContext;

// A loopback renderer: stereo float samples at a fixed rate, rendered on
// demand. Devices made by its factory share its context; the renderer must
// outlive them.
class OpenAlLoopback {
 public:
  static constexpr int kDefaultRate = 44100;
  // None, with *error set, when OpenAL Soft offers no loopback device.
  static std::unique_ptr<OpenAlLoopback> open(int rate = kDefaultRate, Result* error = nullptr,
                                              SampleStorage storage = SampleStorage::Mapped,
                                              const std::string& resampler = {});
  ~OpenAlLoopback();

  DeviceFactory factory();
  int rate() const { return rate_; }
  const OpenAlResampler& resampler() const;
  // The library's own version, as it names itself ("1.19.1" of "1.1 ALSOFT
  // 1.19.1"), or its whole version string where it does not say so.
  std::string libraryVersion() const;
  // Renders frames stereo frames (2 floats each) into out. [render thread]
  // for the module's stream (audio/pulse/stream_thread.h), beside the
  // owner thread's calls on the voices, which OpenAL Soft takes from any
  // thread; [owner thread] for a tool's offline render.
  void render(float* out, std::size_t frames);
  // Whether no device of its factory, and no buffer of one, is left.
  bool idle() const;

 private:
  OpenAlLoopback(std::shared_ptr<AlContext> context, int rate);
  std::shared_ptr<AlContext> context_;
  int rate_;
};

// The real-time device's output stage, for a render: OpenAL Soft's own
// output limiter (ALC_OUTPUT_LIMITER_SOFT), which the library turns on for a
// real-time device and a loopback renderer has off. The renderer's mix goes
// through a loopback device of its own with the limiter on, as one stereo
// stream played unchanged (AL_SOFT_direct_channels, gain 1, the device's
// rate), so that the render is what a Linux player's output gives, while the
// mix itself, before any limiter, stays what DirectSound sends to its device.
// The limiter looks ahead (about 1 ms): the stage holds back lag() frames and
// gives each output frame exactly where its mix frame was, once the frames
// after it have come; feed lag() frames more at the end.
class OpenAlOutputStage {
 public:
  // None where OpenAL Soft offers no loopback device or no direct channels.
  static std::unique_ptr<OpenAlOutputStage> open(int rate = OpenAlLoopback::kDefaultRate);
  ~OpenAlOutputStage();

  std::size_t lag() const { return lookAhead_ + kQueued; }
  // Takes frames stereo frames of the mix; appends to out the limited output
  // of the earliest mix frames it had not given yet.
  void process(const float* mix, std::size_t frames, std::vector<float>& out);
  // Forgets the mix it holds and its limiter's state: from here it gives a
  // mix as a new stage does, after lag() frames of silence (the frames a new
  // one holds back). For a stage taken up again after another stream.
  void flush();

 private:
  // Kept queued beyond what is rendered, so that the stream never runs dry.
  static constexpr std::size_t kQueued = 64;
  OpenAlOutputStage(std::shared_ptr<AlContext> context, int rate, std::size_t lookAhead, unsigned source);
  void reclaimPlayed();  // the buffers played through, to spare_, in our context
  std::shared_ptr<AlContext> context_;
  int rate_;
  std::size_t lookAhead_;  // frames the limiter delays its output by
  unsigned source_;
  std::vector<unsigned> spare_;  // buffers played through, to be filled again
  std::size_t fed_ = 0, rendered_ = 0;
  std::vector<float> scratch_;
};

}  // namespace kosound
