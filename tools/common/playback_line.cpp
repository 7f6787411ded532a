// What the plug-in's back end does with a file's rate, for a sound-pack
// maker: on OpenAL Soft the resampler the back end chose for its voices
// (asked of the library itself), on DirectSound the platform's own.
#include "tools/common/playback_line.h"

#if defined(KOSOUND_HAVE_OPENAL)
#include "audio/openal/openal_device.h"
#endif

namespace kosound::tools {

std::string playbackLine() {
#if defined(KOSOUND_HAVE_DIRECTSOUND)
  return "DirectSound 8: the system's audio engine resamples each sound to the output's rate (Windows chooses how)";
#elif defined(KOSOUND_HAVE_OPENAL)
  const OpenAlResampler r = openAlResampler();
  if (r.chosen.empty()) return "OpenAL Soft: no device to ask which resampler plays";
  const std::string offered = std::to_string(r.offered.size());
  if (r.choosable)
    return "OpenAL Soft: each sound resampled to the output's rate by its \"" + r.chosen +
           "\" resampler, the best of the " + offered + " it offers";
  if (r.offered.empty())
    return "OpenAL Soft: its default resampler plays (this version offers no choice: no AL_SOFT_source_resampler)";
  return "OpenAL Soft: its default resampler \"" + r.chosen + "\" plays (none of the " + offered +
         " it offers has a name this build ranks)";
#else
  return "no sound back end in this build";
#endif
}

}  // namespace kosound::tools
