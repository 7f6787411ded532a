// libFuzzer target: any bytes as a sound's format (the first 18 bytes, a
// WAVEFORMATEX) and samples (the rest), measured for every way a slot plays;
// every figure must come out a number, and no finding may be read outside
// the samples. Then every mend at once (DC, a gain, a trim, a cross-fade and
// a fade-in as long as its first bytes say): no sample read outside the
// input, every one a number.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "audio/device/sound_device.h"
#include "tools/analysis/mend_arithmetic.h"
#include "tools/analysis/sound_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kosound;
  if (size < kWaveFormatBytes) return 0;
  const WaveFormat format = readWaveFormat(data, kWaveFormatBytes);
  // What the device takes: the formats it plays, at the rates it plays
  // (the analysis sees nothing else).
  if (checkFormat(format) != FormatProblem::None || !rateInRange(format.samplesPerSec)) return 0;
  const std::uint8_t* samples = data + kWaveFormatBytes;
  const auto length = static_cast<std::uint32_t>(size - kWaveFormatBytes);
  for (const analysis::SlotUse use :
       {analysis::SlotUse::Loops, analysis::SlotUse::LoopsAsEngine, analysis::SlotUse::Once}) {
    const analysis::SoundAnalysis a = analysis::analyseSound(format, samples, length, use);
    for (const double v : {a.seconds, a.peakDbfs, a.dcOffset, a.rmsDbfs, a.loudnessLufs, a.seamJump, a.usualStep,
                           a.headSilenceMs, a.level(), a.turnDbfs, a.quietDbfs, a.turnDipMs, a.firstStep, a.headStep})
      if (!std::isfinite(v)) __builtin_trap();
    // A figure printed as "nan" or "inf" (the word "infinite" of a finding
    // is no figure).
    for (const std::string& finding : analysis::soundFindings("sound/x.wav", a, -20.0)) {
      if (finding.find("nan") != std::string::npos) __builtin_trap();
      for (std::size_t at = finding.find("inf"); at != std::string::npos; at = finding.find("inf", at + 1))
        if (finding.compare(at, 8, "infinite") != 0) __builtin_trap();
    }
  }
  const analysis::SampleView view(format, samples, length);
  analysis::MendSteps steps;
  steps.dc = analysis::channelMeans(view);
  steps.gain = length > 0 ? 0.5 + samples[0] / 64.0 : 1.0;
  const std::size_t frames = view.frames();
  if (length >= 4) {
    steps.trimFrames = frames * samples[1] / 255;
    steps.crossFadeFrames = frames * samples[2] / 128;  // up to twice the sound: held to what it has
    steps.fadeInFrames = frames * samples[3] / 128;
  }
  const analysis::MendedSound mended(view, steps);
  if (mended.frames() > frames || (frames > 0 && mended.frames() == 0)) __builtin_trap();
  for (std::size_t i = 0; i < mended.frames(); ++i)
    for (unsigned c = 0; c < mended.channels(); ++c)
      if (!std::isfinite(mended.at(i, c))) __builtin_trap();
  return 0;
}
