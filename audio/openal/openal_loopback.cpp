// OpenAL Soft's loopback renderer (a tool's render) and the output stage
// (a Linux player's device: the library's limiter on a mix of ours).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/openal/al_context.h"
#include "audio/openal/openal_device.h"

namespace kosound {

std::unique_ptr<OpenAlLoopback> OpenAlLoopback::open(int rate, Result* error, SampleStorage storage,
                                                     const std::string& resampler) {
  std::shared_ptr<AlContext> context = openAlLoopbackContext(rate, false);
  if (!context) {
    if (error) *error = kErrNoDriver;
    return nullptr;
  }
  context->findMapBuffer(storage);
  context->findResampler(resampler);
  context->monoGain = measureAlMonoGain();
  if (error) *error = kOk;
  return std::unique_ptr<OpenAlLoopback>(new OpenAlLoopback(std::move(context), rate));
}

OpenAlLoopback::OpenAlLoopback(std::shared_ptr<AlContext> context, int rate)
    : context_(std::move(context)), rate_(rate) {}

OpenAlLoopback::~OpenAlLoopback() = default;

DeviceFactory OpenAlLoopback::factory() {
  std::shared_ptr<AlContext> context = context_;
  return [context](DevicePtr* out) -> Result {
    *out = makeOpenAlDevice(context);
    return kOk;
  };
}

const OpenAlResampler& OpenAlLoopback::resampler() const { return context_->resamplerReport; }

std::string OpenAlLoopback::libraryVersion() const {
  const AlContext::Use use(*context_);
  const ALchar* text = alGetString(AL_VERSION);
  if (text == nullptr) return {};
  const std::string version = text;
  const std::size_t at = version.find("ALSOFT ");
  return at == std::string::npos ? version : version.substr(at + 7);
}

void OpenAlLoopback::render(float* out, std::size_t frames) {
  context_->renderSamples(context_->device, out, static_cast<ALCsizei>(frames));
}

bool OpenAlLoopback::idle() const { return context_.use_count() == 1; }

std::unique_ptr<OpenAlOutputStage> OpenAlOutputStage::open(int rate) {
  std::shared_ptr<AlContext> context = openAlLoopbackContext(rate, true);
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
    placeAlVoice(source);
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
    const std::vector<ALCint> attributes = alContextAttributes(true, rate_, true);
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
