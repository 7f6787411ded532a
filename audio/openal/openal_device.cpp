// OpenAL Soft behind the device interface, with DirectSound 8's semantics:
// the device on a context of ours, and the factories a host's and a
// tool's device come from.
#include "audio/openal/openal_device.h"

#include <chrono>
#include <new>
#include <string>
#include <utility>

#include "audio/openal/al_buffer.h"
#include "audio/openal/al_context.h"
#include "audio/openal/default_output.h"

namespace kosound {

namespace {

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

}  // namespace

DevicePtr makeOpenAlDevice(std::shared_ptr<AlContext> context, std::string where) {
  return std::make_unique<OpenAlDevice>(std::move(context), std::move(where));
}

OpenAlResampler openAlResampler() {
  std::unique_ptr<OpenAlLoopback> probe = OpenAlLoopback::open();
  if (!probe) return OpenAlResampler{};
  return probe->resampler();
}

// How often the default output is looked at: a move is followed within
// about a second (this, and the recovering device's check and opening).
constexpr std::chrono::milliseconds kDefaultOutputInterval{500};

DeviceFactory openAlDeviceFactory(SampleStorage storage, const std::string& resampler,
                                  DefaultOutputQuestion watchDefault) {
  return [storage, resampler, watchDefault](DevicePtr* out) -> Result {
    // Measured before the device is made, so that the device's own voices
    // take up the heap the probe gave back (after, it stayed resident beside
    // them: 4 MiB).
    const float monoGain = measureAlMonoGain();
    auto context = std::make_shared<AlContext>();
    context->device = alcOpenDevice(nullptr);
    if (context->device == nullptr) return kErrNoDriver;
    const std::vector<ALCint> attributes = alContextAttributes(false, 0);
    context->context = alcCreateContext(context->device, attributes.data());
    if (context->context == nullptr) return kErrNoDriver;
    context->findThreadContext();
    context->findMapBuffer(storage);
    context->findResampler(resampler);
    context->monoGain = monoGain;
    context->canDisconnect = alcIsExtensionPresent(context->device, "ALC_EXT_disconnect") == ALC_TRUE;
    if (watchDefault) context->defaultWatch = DefaultOutputWatch::start(watchDefault(), kDefaultOutputInterval);
    const ALCchar* name = alcGetString(context->device, ALC_DEVICE_SPECIFIER);
    std::string where = std::string("the sound plays on OpenAL Soft's own device \"") + (name ? name : "") + "\"";
    *out = makeOpenAlDevice(std::move(context), std::move(where));
    return kOk;
  };
}

}  // namespace kosound
