// One OpenAL context of the plug-in's: the extensions it looks up, the
// resampler it chooses, the attributes it opens with, a loopback device of
// its own, and where a voice stands.
#include "audio/openal/al_context.h"

#include <cstdlib>

namespace kosound {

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

std::vector<ALCint> alContextAttributes(bool loopback, int rate, bool limited, ALCint sources) {
  std::vector<ALCint> attributes = {ALC_MONO_SOURCES, sources, ALC_STEREO_SOURCES, sources, ALC_HRTF_SOFT, ALC_FALSE};
  if (loopback) {
    attributes.insert(attributes.end(),
                      {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY,
                       rate, ALC_OUTPUT_LIMITER_SOFT, limited ? ALC_TRUE : ALC_FALSE});
  }
  attributes.push_back(0);
  return attributes;
}

std::shared_ptr<AlContext> openAlLoopbackContext(int rate, bool limited, ALCint sources) {
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return nullptr;
  auto openLoopback =
      reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (openLoopback == nullptr || renderSamples == nullptr) return nullptr;
  auto context = std::make_shared<AlContext>();
  context->device = openLoopback(nullptr);
  if (context->device == nullptr) return nullptr;
  context->renderSamples = renderSamples;
  const std::vector<ALCint> attributes = alContextAttributes(true, rate, limited, sources);
  context->context = alcCreateContext(context->device, attributes.data());
  if (context->context == nullptr) return nullptr;
  context->findThreadContext();
  return context;
}

void placeAlVoice(ALuint source) {
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
}

}  // namespace kosound
