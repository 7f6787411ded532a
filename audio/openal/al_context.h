// OpenAL Soft's side of the back end, for its own files: one context of
// the plug-in's and its uses, the attributes it opens with, a loopback
// device of its own, a voice's placing, the mono gain probe, and a device
// on a context.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/openal/default_output.h"
#include "audio/openal/openal_device.h"

namespace kosound {

// AL_SOFT_map_buffer, as the extension defines it (OpenAL Soft 1.19 ships it
// as the experimental AL_SOFTX_map_buffer, without declaring it in its headers).
using AlBitfield = unsigned int;
constexpr AlBitfield kMapRead = 0x00000001;
constexpr AlBitfield kMapWrite = 0x00000002;
constexpr AlBitfield kMapPersistent = 0x00000004;
using AlBufferStorage = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei, AlBitfield);
using AlMapBuffer = void*(AL_APIENTRY*)(ALuint, ALsizei, ALsizei, AlBitfield);
using AlUnmapBuffer = void(AL_APIENTRY*)(ALuint);

// One OpenAL context of the plug-in's. The host's process may use OpenAL
// itself, with a context of its own current: the plug-in never changes which
// context the host sees. Every use of ours is scoped: it becomes the calling
// thread's context (ALC_EXT_thread_local_context) for one operation, and the
// thread's previous context, usually none, is put back after it, so the
// process-wide current context is never touched. Without the extension the
// process-wide context is swapped in the same way and put back.
struct AlContext {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
  PFNALCSETTHREADCONTEXTPROC setThreadContext = nullptr;
  PFNALCGETTHREADCONTEXTPROC getThreadContext = nullptr;
  AlBufferStorage bufferStorage = nullptr;  // all three, or none
  AlMapBuffer mapBuffer = nullptr;
  AlUnmapBuffer unmapBuffer = nullptr;
  bool canDisconnect = false;  // ALC_EXT_disconnect: the device says when it is gone
  // A real-time device's watch of the desktop's default output (none for a
  // loopback renderer, which plays on no output).
  std::shared_ptr<DefaultOutputWatch> defaultWatch;
  // The resampler every source of ours plays through (AL_SOURCE_RESAMPLER_SOFT),
  // -1 where the library offers no choice and its default plays.
  ALint resampler = -1;
  OpenAlResampler resamplerReport;
  // The gain a mono voice takes on top of its volume, so that it sounds on
  // each channel at its file's own level, as DirectSound plays a mono buffer
  // at the centre: OpenAL Soft pans a mono source between the speakers,
  // which puts less than the whole sound on each (measureAlMonoGain).
  float monoGain = 1.0f;

  // Looks the extension up once the device is open.
  void findThreadContext() {
    if (!alcIsExtensionPresent(device, "ALC_EXT_thread_local_context")) return;
    auto set = reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(alcGetProcAddress(device, "alcSetThreadContext"));
    auto get = reinterpret_cast<PFNALCGETTHREADCONTEXTPROC>(alcGetProcAddress(device, "alcGetThreadContext"));
    if (set != nullptr && get != nullptr) {
      setThreadContext = set;
      getThreadContext = get;
    }
  }

  // Looks buffer mapping up, in our context, when it is asked for.
  void findMapBuffer(SampleStorage storage);

  // Chooses the best resampler the library names (or the one named, where
  // it offers it), in our context.
  void findResampler(const std::string& preferred);

  // Our context while the object lives, the caller's again after it.
  // [any thread]: the owner's calls on the voices, and the stream's render
  // thread as it renders (OpenAL Soft serialises them).
  class Use {
   public:
    explicit Use(const AlContext& owner) : owner_(owner) {
      if (owner.context == nullptr) return;
      if (owner.getThreadContext != nullptr) {
        previous_ = owner.getThreadContext();
        if (previous_ != owner.context) changed_ = owner.setThreadContext(owner.context) == ALC_TRUE;
      } else {
        previous_ = alcGetCurrentContext();
        if (previous_ != owner.context) changed_ = alcMakeContextCurrent(owner.context) == ALC_TRUE;
      }
    }
    ~Use() {
      if (!changed_) return;
      if (owner_.setThreadContext != nullptr)
        owner_.setThreadContext(previous_);
      else
        alcMakeContextCurrent(previous_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const AlContext& owner_;
    ALCcontext* previous_ = nullptr;
    bool changed_ = false;
  };

  ~AlContext() {
    // Never left current by a use; the host's current context is its own.
    if (context != nullptr) alcDestroyContext(context);
    if (device != nullptr) alcCloseDevice(device);
  }
};

// Voices each context holds, mono and stereo alike.
constexpr ALCint kAlSourcesEach = 256;

// The attributes a context of ours opens with: a loopback device's stereo
// float at rate, with the library's output limiter or without.
// sources: of each kind, mono and stereo.
std::vector<ALCint> alContextAttributes(bool loopback, int rate, bool limited = false, ALCint sources = kAlSourcesEach);
// A loopback device of our own and its context, stereo float at rate, with
// the library's output limiter or without; none where the library offers no
// loopback device.
std::shared_ptr<AlContext> openAlLoopbackContext(int rate, bool limited, ALCint sources = kAlSourcesEach);
// A voice of ours: relative to the listener, at its position, never
// attenuated by distance. In the source's context.
void placeAlVoice(ALuint source);
// The gain that brings a mono voice to its file's own level on each channel
// of a stereo output, as OpenAL Soft plays it here (mono_gain.cpp); 1 where
// it cannot be measured. Measured once for the process, on the first call.
float measureAlMonoGain();
// A device with DirectSound 8's semantics on the context (openal_device.cpp);
// where: where it plays, said once (none for a loopback's). Made on an
// [opening thread] or the owner's; used on the [owner thread].
DevicePtr makeOpenAlDevice(std::shared_ptr<AlContext> context, std::string where = {});

}  // namespace kosound
