// The demo bank with faults to mend (see the header).
#include "tests/support/faulty_bank.h"

#include <cmath>
#include <cstdint>

#include "tests/support/wav_builder.h"
#include "tools/demo_bank/demo_bank.h"

namespace kosound::testing {

namespace {

// Renders two waveforms sample by sample as 16-bit PCM and writes them into the sound folder of a
// freshly made demo bank, one clicking at its loop point and one starting late.
constexpr double kPi = 3.14159265358979323846;

Bytes pcm16(std::size_t frames, double (*f)(std::size_t)) {
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i) {
    // The factor 32767 keeps a value of 1.0 within 16 bits, so f must stay between -1 and 1; 0.135
    // becomes 4424. The low byte goes first, as WAV stores it.
    const auto v = static_cast<std::int16_t>(std::lround(32767.0 * f(i)));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

}  // namespace

bool writeFaultyDemoBank(const std::filesystem::path& dir, std::string& message) {
  if (!tools::writeDemoBank(dir.string(), message)) return false;
  const Bytes clicking = pcm16(22050, [](std::size_t i) {
    if (i >= 22050 * 7 / 10) return 0.0;
    return std::sin(2.0 * kPi * 300.0 * static_cast<double>(i) / 22050.0) >= 0 ? 0.135 : -0.135;
  });
  // 35280 frames are 1.6 s; the first 882 (0.040 x 22050) are silent.
  const Bytes late = pcm16(22050 * 16 / 10, [](std::size_t i) {
    const double t = static_cast<double>(i) / 22050.0 - 0.040;
    return t < 0 ? 0.0 : 0.27 * std::sin(2.0 * kPi * 400.0 * t) * std::exp(-t);
  });
  const auto sound = dir / "sound";
  writeBytes(sound / "gearhorn.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, clicking));
  writeBytes(sound / "retractldg.wav", pcmWav(PcmSpec{1, 1, 22050, 16}, late));
  return true;
}

}  // namespace kosound::testing
