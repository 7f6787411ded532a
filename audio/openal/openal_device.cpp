// OpenAL Soft behind the device interface, with DirectSound 8's semantics.
#include "audio/openal/openal_device.h"

#include "audio/openal/default_output.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace kosound {

// One OpenAL context of the plug-in's. The host's process may use OpenAL
// itself, with a context of its own current: the plug-in never changes which
// context the host sees. Every use of ours is scoped: it becomes the calling
// thread's context (ALC_EXT_thread_local_context) for one operation, and the
// thread's previous context, usually none, is put back after it, so the
// process-wide current context is never touched. Without the extension the
// process-wide context is swapped in the same way and put back.
// AL_SOFT_map_buffer, as the extension defines it (OpenAL Soft 1.19 ships it
// as the experimental AL_SOFTX_map_buffer, without declaring it in its headers).
using AlBitfield = unsigned int;
constexpr AlBitfield kMapRead = 0x00000001;
constexpr AlBitfield kMapWrite = 0x00000002;
constexpr AlBitfield kMapPersistent = 0x00000004;
using AlBufferStorage = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei, AlBitfield);
using AlMapBuffer = void*(AL_APIENTRY*)(ALuint, ALsizei, ALsizei, AlBitfield);
using AlUnmapBuffer = void(AL_APIENTRY*)(ALuint);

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
  // which puts less than the whole sound on each (measureMonoGain).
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

void AlContext::findMapBuffer(SampleStorage storage) {
  if (storage != SampleStorage::Mapped) return;
  Use use(*this);
  if (!alIsExtensionPresent("AL_SOFT_map_buffer") && !alIsExtensionPresent("AL_SOFTX_map_buffer")) return;
  auto store = reinterpret_cast<AlBufferStorage>(alGetProcAddress("alBufferStorageSOFT"));
  auto map = reinterpret_cast<AlMapBuffer>(alGetProcAddress("alMapBufferSOFT"));
  auto unmap = reinterpret_cast<AlUnmapBuffer>(alGetProcAddress("alUnmapBufferSOFT"));
  if (store == nullptr || map == nullptr || unmap == nullptr) return;
  bufferStorage = store;
  mapBuffer = map;
  unmapBuffer = unmap;
}

using AlGetStringi = const ALchar*(AL_APIENTRY*)(ALenum, ALsizei);

// The resampler is a property of each source, so choosing it for ours leaves
// the host's own sources, and the library's default for them, as they are.
void AlContext::findResampler(const std::string& preferred) {
  Use use(*this);
  resamplerReport = OpenAlResampler{};
  if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
    auto nameOf = reinterpret_cast<AlGetStringi>(alGetProcAddress("alGetStringiSOFT"));
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    const ALint fallback = alGetInteger(AL_DEFAULT_RESAMPLER_SOFT);
    int bestRank = -2;
    for (ALint i = 0; nameOf != nullptr && i < count; ++i) {
      const ALchar* name = nameOf(AL_RESAMPLER_NAME_SOFT, i);
      const std::string text = name != nullptr ? name : "";
      resamplerReport.offered.push_back(text);
      const int rank = text == preferred ? 1 << 30 : resamplerRank(text);
      if (rank > bestRank) {
        bestRank = rank;
        resampler = i;
      }
    }
    alGetError();
    if (resampler >= 0 && bestRank >= 0) {
      resamplerReport.chosen = resamplerReport.offered[static_cast<std::size_t>(resampler)];
      resamplerReport.choosable = true;
      return;
    }
    // Names we cannot rank: the library's own default stays.
    resampler = -1;
    if (fallback >= 0 && static_cast<std::size_t>(fallback) < resamplerReport.offered.size())
      resamplerReport.chosen = resamplerReport.offered[static_cast<std::size_t>(fallback)];
  }
  if (resamplerReport.chosen.empty()) resamplerReport.chosen = "the library's default";
}

namespace {

constexpr ALCint kSourcesEach = 256;
constexpr AlBitfield kMapAccess = kMapRead | kMapWrite | kMapPersistent;

// The samples of one loaded sound, shared by the sound's voices: in the AL
// buffer's mapped storage, or in a copy (staging) that unlock uploads.
struct AlSamples {
  std::shared_ptr<AlContext> context;
  ALuint buffer = 0;
  ALenum alFormat = 0;
  WaveFormat format;
  std::uint32_t bytes = 0;
  std::vector<std::uint8_t> staging;  // the copied samples; empty when mapped
  bool mapped = false;                // the samples live in the AL buffer
  std::uint8_t* view = nullptr;       // mapped: the storage, while locked
  bool locked = false;

  // Creates the AL buffer's storage, mappable, filled with silence. False,
  // with nothing kept, when OpenAL cannot: the caller keeps a copy instead.
  bool createMapped(std::uint8_t silence) {
    if (context->bufferStorage == nullptr) return false;
    AlContext::Use use(*context);
    alGetError();
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
      buffer = 0;
      return false;
    }
    context->bufferStorage(buffer, alFormat, nullptr, static_cast<ALsizei>(bytes),
                           static_cast<ALsizei>(format.samplesPerSec), kMapAccess);
    void* storage = alGetError() == AL_NO_ERROR
                        ? context->mapBuffer(buffer, 0, static_cast<ALsizei>(bytes), kMapAccess)
                        : nullptr;
    if (storage == nullptr) {
      alDeleteBuffers(1, &buffer);
      buffer = 0;
      alGetError();
      return false;
    }
    std::memset(storage, silence, bytes);
    context->unmapBuffer(buffer);
    mapped = true;
    return true;
  }

  ~AlSamples() {
    if (buffer == 0) return;
    AlContext::Use use(*context);
    if (view != nullptr) context->unmapBuffer(buffer);
    alDeleteBuffers(1, &buffer);
  }
};

ALenum alFormatOf(const WaveFormat& f) {
  if (f.formatTag == kFormatIeeeFloat) return f.channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
  if (f.bitsPerSample == 8) return f.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  return f.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// A voice of ours: relative to the listener, at its position, never
// attenuated by distance.
void placeVoice(ALuint source) {
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
}

class OpenAlBuffer final : public SoundBuffer {
 public:
  OpenAlBuffer(std::shared_ptr<AlSamples> samples, ALuint source)
      : samples_(std::move(samples)), source_(source) {
    AlContext::Use use(*samples_->context);
    placeVoice(source_);
    if (samples_->format.channels == 1) {
      // Full volume is the file's own level on each channel: above OpenAL's
      // gain of 1, which a source's AL_MAX_GAIN would hold it to.
      alSourcef(source_, AL_MAX_GAIN, samples_->context->monoGain);
      alSourcef(source_, AL_GAIN, samples_->context->monoGain);
    }
    if (samples_->context->resampler >= 0) alSourcei(source_, AL_SOURCE_RESAMPLER_SOFT, samples_->context->resampler);
    if (samples_->buffer != 0) alSourcei(source_, AL_BUFFER, static_cast<ALint>(samples_->buffer));
  }

  ~OpenAlBuffer() override {
    AlContext::Use use(*samples_->context);
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
  }

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1,
              void** region2, std::uint32_t* length2, std::uint32_t flags) override {
    AlSamples& s = *samples_;
    std::uint8_t* data = s.staging.data();
    if (s.mapped) {
      AlContext::Use use(*s.context);
      if (s.view == nullptr)
        s.view = static_cast<std::uint8_t*>(s.context->mapBuffer(s.buffer, 0, static_cast<ALsizei>(s.bytes), kMapAccess));
      if (s.view == nullptr) return kErrInvalidCall;
      data = s.view;
    }
    const Result locked = lockSamples(data, s.bytes, offset, bytes, region1, length1, region2, length2, flags);
    if (locked != kOk) return locked;
    s.locked = true;
    return kOk;
  }

  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    if (!samples_->locked) return kErrInvalidCall;
    samples_->locked = false;
    AlSamples& s = *samples_;
    const Result playable = refuseUnplayable(s.format, region1, length1, region2, length2);
    AlContext::Use use(*s.context);
    if (s.mapped) {
      // Written in place: the voices play what the lock wrote.
      if (s.view != nullptr) s.context->unmapBuffer(s.buffer);
      s.view = nullptr;
      return playable;
    }
    alGetError();
    if (s.buffer == 0) {
      alGenBuffers(1, &s.buffer);
      if (alGetError() != AL_NO_ERROR) {
        s.buffer = 0;
        return kErrOutOfMemory;
      }
    }
    alBufferData(s.buffer, s.alFormat, s.staging.data(), static_cast<ALsizei>(s.staging.size()),
                 static_cast<ALsizei>(s.format.samplesPerSec));
    if (alGetError() != AL_NO_ERROR) return kErrInvalidCall;
    ALint attached = 0;
    alGetSourcei(source_, AL_BUFFER, &attached);
    if (attached == 0) alSourcei(source_, AL_BUFFER, static_cast<ALint>(s.buffer));
    return playable;
  }

  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (out == nullptr) return kErrInvalidParam;
    std::uint8_t record[kWaveFormatBytes];
    writeWaveFormat(samples_->format, record);
    std::memcpy(out, record, std::min<std::uint32_t>(size, kWaveFormatBytes));
    return kOk;
  }

  Result getStatus(std::uint32_t* status) override {
    if (status == nullptr) return kErrInvalidParam;
    AlContext::Use use(*samples_->context);
    ALint state = AL_INITIAL;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    *status = 0;
    if (state == AL_PLAYING) *status = kStatusPlaying | (looping_ ? kStatusLooping : 0);
    return kOk;
  }

  Result play(std::uint32_t flags) override {
    AlContext::Use use(*samples_->context);
    looping_ = (flags & kPlayLooping) != 0;
    alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
    ALint state = AL_INITIAL;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    // Play on a playing voice changes only the looping flag.
    if (state != AL_PLAYING) alSourcePlay(source_);
    return kOk;
  }

  Result setCurrentPosition(std::uint32_t position) override {
    AlContext::Use use(*samples_->context);
    if (position >= samples_->bytes) return kErrInvalidParam;
    const std::uint32_t frame = samples_->format.blockAlign ? samples_->format.blockAlign : 1;
    alSourcei(source_, AL_SAMPLE_OFFSET, static_cast<ALint>(position / frame));
    return kOk;
  }

  Result stop() override {
    AlContext::Use use(*samples_->context);
    ALint state = AL_INITIAL;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) alSourcePause(source_);
    return kOk;
  }

  Result setVolume(std::int32_t volume) override {
    if (!volumeInRange(volume)) return kErrInvalidParam;
    // The engine sets its volume every frame; an unchanged value costs no
    // call into OpenAL Soft, which locks the context for each.
    if (volume == volume_) return kOk;
    AlContext::Use use(*samples_->context);
    volume_ = volume;
    // -10000 is silence in DirectSound, not just -100 dB.
    const float level = samples_->format.channels == 1 ? samples_->context->monoGain : 1.0f;
    const float gain = volume == kVolumeMin ? 0.0f : level * static_cast<float>(std::pow(10.0, volume / 2000.0));
    alSourcef(source_, AL_GAIN, gain);
    return kOk;
  }

  Result getVolume(std::int32_t* volume) override {
    if (volume == nullptr) return kErrInvalidParam;
    *volume = volume_;
    return kOk;
  }

  Result setFrequency(std::uint32_t frequency) override {
    if (!frequencyInRange(frequency)) return kErrInvalidParam;
    if (frequency == frequency_) return kOk;
    AlContext::Use use(*samples_->context);
    frequency_ = frequency;
    const double own = samples_->format.samplesPerSec;
    const double pitch = frequency == kFrequencyOriginal ? 1.0 : frequency / own;
    alSourcef(source_, AL_PITCH, static_cast<float>(pitch));
    return kOk;
  }

  const std::shared_ptr<AlSamples>& samples() const { return samples_; }
  bool mapped() const { return samples_->mapped; }
  std::int32_t volume() const { return volume_; }
  ALuint source() const { return source_; }
  std::uint32_t frequency() const { return frequency_; }

 private:
  std::shared_ptr<AlSamples> samples_;
  ALuint source_;
  bool looping_ = false;
  std::int32_t volume_ = 0;
  std::uint32_t frequency_ = 0;
};

class OpenAlDevice final : public SoundDevice {
 public:
  explicit OpenAlDevice(std::shared_ptr<AlContext> context, std::string where = {})
      : context_(std::move(context)), where_(std::move(where)) {}

  // Where it plays, once: a device on an output (none for a loopback's).
  std::string news() override { return std::exchange(where_, std::string()); }

  Result setCooperativeLevel(void*, std::uint32_t) override { return kOk; }

  // A device that lost its output stays disconnected for good (OpenAL Soft
  // 1.19 does not reopen it): ALC_CONNECTED says so. One whose output is no
  // longer the desktop's default is as good as gone too: opened again, it
  // plays on the default (default_output.h).
  bool connected() override {
    if (context_->defaultWatch && context_->defaultWatch->moved()) return false;
    if (!context_->canDisconnect) return true;
    ALCint value = ALC_TRUE;
    alcGetIntegerv(context_->device, ALC_CONNECTED, 1, &value);
    return value != ALC_FALSE;
  }

  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    WaveFormat f;
    std::uint32_t bytes = 0;
    const Result valid = validateDescription(d, &f, &bytes);
    if (valid != kOk) return valid;

    std::shared_ptr<AlSamples> samples;
    try {
      samples = std::make_shared<AlSamples>();
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    samples->context = context_;
    samples->format = f;
    samples->alFormat = alFormatOf(f);
    samples->bytes = bytes;
    const std::uint8_t silence = f.formatTag == kFormatPcm && f.bitsPerSample == 8 ? 0x80 : 0x00;
    if (!samples->createMapped(silence)) {
      try {
        samples->staging.assign(bytes, silence);
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
      }
    }
    ALuint source = 0;
    if (!newSource(&source)) return kErrOutOfMemory;
    return adopt(source, out, [&] { return std::make_unique<OpenAlBuffer>(std::move(samples), source); });
  }

  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    auto* source = dynamic_cast<OpenAlBuffer*>(&original);
    if (source == nullptr) return kErrInvalidParam;
    ALuint voice = 0;
    if (!newSource(&voice)) return kErrOutOfMemory;
    const Result made = adopt(voice, out, [&] { return std::make_unique<OpenAlBuffer>(source->samples(), voice); });
    if (made != kOk) return made;
    (*out)->setVolume(source->volume());
    (*out)->setFrequency(source->frequency());
    return kOk;
  }

 private:
  // Wraps a new source in its buffer object; when memory runs out there, the
  // source goes back to OpenAL and the device reports it as DirectSound does.
  template <typename Make>
  Result adopt(ALuint source, BufferPtr* out, Make make) {
    try {
      *out = make();
      return kOk;
    } catch (const std::bad_alloc&) {
      AlContext::Use use(*context_);
      alDeleteSources(1, &source);
      return kErrOutOfMemory;
    }
  }

  bool newSource(ALuint* source) {
    AlContext::Use use(*context_);
    alGetError();
    alGenSources(1, source);
    return alGetError() == AL_NO_ERROR && *source != 0;
  }

  std::shared_ptr<AlContext> context_;
  std::string where_;
};

std::vector<ALCint> contextAttributes(bool loopback, int rate, bool limited = false) {
  std::vector<ALCint> attributes = {ALC_MONO_SOURCES, kSourcesEach, ALC_STEREO_SOURCES, kSourcesEach,
                                    ALC_HRTF_SOFT,    ALC_FALSE};
  if (loopback) {
    attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                         ALC_FLOAT_SOFT, ALC_FREQUENCY, rate, ALC_OUTPUT_LIMITER_SOFT,
                                         limited ? ALC_TRUE : ALC_FALSE});
  }
  attributes.push_back(0);
  return attributes;
}

// A loopback device of our own and its context, stereo float at rate, with
// the library's output limiter or without; none where the library offers no
// loopback device.
std::shared_ptr<AlContext> openLoopbackContext(int rate, bool limited) {
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return nullptr;
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto renderSamples =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (openLoopback == nullptr || renderSamples == nullptr) return nullptr;
  auto context = std::make_shared<AlContext>();
  context->device = openLoopback(nullptr);
  if (context->device == nullptr) return nullptr;
  context->renderSamples = renderSamples;
  const std::vector<ALCint> attributes = contextAttributes(true, rate, limited);
  context->context = alcCreateContext(context->device, attributes.data());
  if (context->context == nullptr) return nullptr;
  context->findThreadContext();
  return context;
}

// How loud OpenAL Soft plays a mono source at the listener's position on
// each channel of a stereo output, measured on a loopback device of its own
// with the same attributes as ours (1.19's stereo panning gives 0.596 there,
// -4.5 dB; other versions and configurations differ): a mono sound of
// constant level, rendered, read back. The gain that brings it to the file's
// own level, or 1 where it cannot be measured.
float measureMonoGain() {
  const std::shared_ptr<AlContext> made = openLoopbackContext(OpenAlLoopback::kDefaultRate, false);
  if (!made) return 1.0f;
  AlContext& probe = *made;
  constexpr int kFrames = 256;
  constexpr float kLevel = 0.5f;
  std::vector<float> out(2 * kFrames);
  {
    AlContext::Use use(probe);
    alGetError();
    const std::vector<float> constant(kFrames, kLevel);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, constant.data(), kFrames * sizeof(float), OpenAlLoopback::kDefaultRate);
    alGenSources(1, &source);
    placeVoice(source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    const bool played = alGetError() == AL_NO_ERROR;
    probe.renderSamples(probe.device, out.data(), kFrames);
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    if (!played) return 1.0f;
  }
  // Past any ramp at its start, each channel; a centred source has both alike.
  const float centre = 0.5f * (out[kFrames] + out[kFrames + 1]) / kLevel;
  if (!(centre > 0.05f && centre <= 1.0f)) return 1.0f;
  return 1.0f / centre;
}

}  // namespace

bool openAlSampleOffset(SoundBuffer& buffer, std::uint32_t* frames) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  if (al == nullptr || frames == nullptr) return false;
  AlContext::Use use(*al->samples()->context);
  ALint offset = 0;
  alGetSourcei(al->source(), AL_SAMPLE_OFFSET, &offset);
  *frames = static_cast<std::uint32_t>(offset);
  return true;
}

int resamplerRank(const std::string& name) {
  // OpenAL Soft names its resamplers "Nearest", "Linear", "Cubic" (later
  // "Cubic Spline", "4-point Gaussian") and "11th order Sinc", "23rd order
  // Sinc", ... (later each also as a "(fast)" one, with a wider transition
  // band): a sinc of higher order rejects images further.
  auto has = [&name](const char* word) { return name.find(word) != std::string::npos; };
  if (has("Sinc")) {
    const int order = std::atoi(name.c_str());
    if (order <= 0) return 1000;
    return 1000 + 2 * order + (has("fast") ? 0 : 1);
  }
  if (has("Gaussian")) return 300;
  if (has("Cubic")) return 200;
  if (has("Linear")) return 100;
  if (has("Nearest") || has("Point")) return 0;
  return -1;
}

OpenAlResampler openAlResampler() {
  std::unique_ptr<OpenAlLoopback> probe = OpenAlLoopback::open();
  if (!probe) return OpenAlResampler{};
  return probe->resampler();
}

bool openAlSourceResampler(SoundBuffer& buffer, int* resampler) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  if (al == nullptr || resampler == nullptr) return false;
  AlContext::Use use(*al->samples()->context);
  ALint value = -1;
  alGetSourcei(al->source(), AL_SOURCE_RESAMPLER_SOFT, &value);
  *resampler = value;
  return alGetError() == AL_NO_ERROR;
}

bool openAlSamplesMapped(SoundBuffer& buffer) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  return al != nullptr && al->mapped();
}

// How often the default output is looked at: a move is followed within
// about a second (this, and the recovering device's check and opening).
constexpr std::chrono::milliseconds kDefaultOutputInterval{500};
// How long the server may take to answer it.
constexpr std::chrono::milliseconds kDefaultOutputPatience{2000};

DeviceFactory openAlDeviceFactory(SampleStorage storage, const std::string& resampler) {
  return [storage, resampler](DevicePtr* out) -> Result {
    auto context = std::make_shared<AlContext>();
    context->device = alcOpenDevice(nullptr);
    if (context->device == nullptr) return kErrNoDriver;
    const std::vector<ALCint> attributes = contextAttributes(false, 0);
    context->context = alcCreateContext(context->device, attributes.data());
    if (context->context == nullptr) return kErrNoDriver;
    context->findThreadContext();
    context->findMapBuffer(storage);
    context->findResampler(resampler);
    context->monoGain = measureMonoGain();
    context->canDisconnect = alcIsExtensionPresent(context->device, "ALC_EXT_disconnect") == ALC_TRUE;
    context->defaultWatch = DefaultOutputWatch::start(pulseDefaultSink(kDefaultOutputPatience), kDefaultOutputInterval);
    const ALCchar* name = alcGetString(context->device, ALC_DEVICE_SPECIFIER);
    std::string where = std::string("the sound plays on OpenAL Soft's own device \"") + (name ? name : "") + "\"";
    *out = std::make_unique<OpenAlDevice>(std::move(context), std::move(where));
    return kOk;
  };
}

std::unique_ptr<OpenAlLoopback> OpenAlLoopback::open(int rate, Result* error, SampleStorage storage,
                                                     const std::string& resampler) {
  std::shared_ptr<AlContext> context = openLoopbackContext(rate, false);
  if (!context) {
    if (error) *error = kErrNoDriver;
    return nullptr;
  }
  context->findMapBuffer(storage);
  context->findResampler(resampler);
  context->monoGain = measureMonoGain();
  if (error) *error = kOk;
  return std::unique_ptr<OpenAlLoopback>(new OpenAlLoopback(std::move(context), rate));
}

OpenAlLoopback::OpenAlLoopback(std::shared_ptr<AlContext> context, int rate)
    : context_(std::move(context)), rate_(rate) {}

OpenAlLoopback::~OpenAlLoopback() = default;

DeviceFactory OpenAlLoopback::factory() {
  std::shared_ptr<AlContext> context = context_;
  return [context](DevicePtr* out) -> Result {
    *out = std::make_unique<OpenAlDevice>(context);
    return kOk;
  };
}

const OpenAlResampler& OpenAlLoopback::resampler() const { return context_->resamplerReport; }

void OpenAlLoopback::render(float* out, std::size_t frames) {
  context_->renderSamples(context_->device, out, static_cast<ALCsizei>(frames));
}

bool OpenAlLoopback::idle() const { return context_.use_count() == 1; }

std::unique_ptr<OpenAlOutputStage> OpenAlOutputStage::open(int rate) {
  std::shared_ptr<AlContext> context = openLoopbackContext(rate, true);
  if (!context) return nullptr;
  // The limiter's look-ahead is the latency the library reports for the
  // device (ALC_SOFT_device_clock); a loopback device has none of its own.
  std::size_t lookAhead = 0;
  if (alcIsExtensionPresent(context->device, "ALC_SOFT_device_clock")) {
    auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(context->device, "alcGetInteger64vSOFT"));
    ALCint64SOFT latency = 0;
    if (get != nullptr) get(context->device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
    if (latency > 0) lookAhead = static_cast<std::size_t>(std::llround(static_cast<double>(latency) * rate / 1e9));
  }
  ALuint source = 0;
  {
    AlContext::Use use(*context);
    if (!alIsExtensionPresent("AL_SOFT_direct_channels")) return nullptr;
    alGetError();
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) return nullptr;
    placeVoice(source);
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
  }
  return std::unique_ptr<OpenAlOutputStage>(new OpenAlOutputStage(std::move(context), rate, lookAhead, source));
}

OpenAlOutputStage::OpenAlOutputStage(std::shared_ptr<AlContext> context, int rate, std::size_t lookAhead,
                                     unsigned source)
    : context_(std::move(context)), rate_(rate), lookAhead_(lookAhead), source_(source) {}

OpenAlOutputStage::~OpenAlOutputStage() {
  AlContext::Use use(*context_);
  alSourceStop(source_);  // every queued buffer is now played through
  reclaimPlayed();
  alDeleteSources(1, &source_);
  if (!spare_.empty()) alDeleteBuffers(static_cast<ALsizei>(spare_.size()), spare_.data());
  alGetError();
}

void OpenAlOutputStage::reclaimPlayed() {
  ALint done = 0;
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &done);
  for (; done > 0; --done) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(source_, 1, &buffer);
    spare_.push_back(buffer);
  }
}

void OpenAlOutputStage::flush() {
  // What it holds of the last mix goes out, silence in its place...
  const std::vector<float> silence(lag() * 2, 0.0f);
  std::vector<float> out;
  out.reserve(silence.size());
  process(silence.data(), lag(), out);
  // ...and the limiter is made anew: OpenAL Soft's keeps its gain, and a
  // gain it makes up for its limiting, for seconds after a loud mix.
  auto reset = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(context_->device, "alcResetDeviceSOFT"));
  if (reset != nullptr) {
    const std::vector<ALCint> attributes = contextAttributes(true, rate_, true);
    reset(context_->device, attributes.data());
  }
}

void OpenAlOutputStage::process(const float* mix, std::size_t frames, std::vector<float>& out) {
  if (frames == 0) return;
  AlContext::Use use(*context_);
  reclaimPlayed();
  ALuint buffer = 0;
  if (!spare_.empty()) {
    buffer = spare_.back();
    spare_.pop_back();
  } else {
    alGenBuffers(1, &buffer);
  }
  alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, mix, static_cast<ALsizei>(frames * 2 * sizeof(float)), rate_);
  alSourceQueueBuffers(source_, 1, &buffer);
  fed_ += frames;
  ALint state = AL_INITIAL;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) alSourcePlay(source_);
  if (fed_ < rendered_ + kQueued) return;
  const std::size_t now = fed_ - kQueued - rendered_;
  scratch_.resize(now * 2);
  context_->renderSamples(context_->device, scratch_.data(), static_cast<ALCsizei>(now));
  // The limiter's first output frames come before the mix's first.
  const std::size_t skip = rendered_ < lookAhead_ ? std::min(now, lookAhead_ - rendered_) : 0;
  rendered_ += now;
  out.insert(out.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(skip * 2), scratch_.end());
}

}  // namespace kosound
