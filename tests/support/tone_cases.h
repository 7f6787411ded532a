// The tones a listener's test plays: pure tones in files of every rate,
// width and channel count the bank takes, each played as the plug-in plays
// its slot (an engine at a power, or a one-time sound at its own rate), and
// the pitch the plug-in asks the device for.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "state/plugin_state.h"
#include "tests/support/wav_builder.h"

namespace kosound::testing {

enum class TonePlay { Engine, JetAveraged, OneTime };

struct ToneCase {
  const char* name;
  const char* file;  // under sound/
  PcmSpec pcm;
  double tone;     // Hz, in the file
  int outputRate;  // of the loopback renderer
  TonePlay play;
  std::int32_t what;  // engine type or one-time id
  double power;       // engine power (the jet's averaged power)

  // Engines loop a second of whole cycles; a one-time sound lasts long
  // enough to be measured after its start.
  double seconds() const { return play == TonePlay::OneTime ? 3.0 : 1.0; }
  // Where its sound is steady: past the afterburner's first pass (the bank
  // primes it to play once) for engines.
  double settleSeconds() const { return play == TonePlay::OneTime ? 0.3 : 1.3; }
  // The engine formula's frequency over the file's own rate, or the file's
  // own rate for a one-time sound.
  double heardHz() const {
    if (play == TonePlay::OneTime) return tone;
    const double p = what == kEngineAfterburner ? 1.0 : power;
    const auto frequency = static_cast<std::uint32_t>((p + 1.0) * pcm.rate * 0.5);
    return tone * frequency / pcm.rate;
  }
};

inline void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.name; }

// A tone of whole cycles in every second, so that a looping file loops
// without a seam; the same tone in every channel. 8-bit files near full
// scale, so that their quantization leaves as much as 8 bits can hold.
inline Bytes tonePcm(const ToneCase& c) {
  const PcmSpec& pcm = c.pcm;
  const double amplitude = pcm.bits == 8 ? 0.9 : 0.5;
  const auto frames = static_cast<std::size_t>(pcm.rate * c.seconds());
  Bytes bytes;
  bytes.reserve(frames * pcm.blockAlign());
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * M_PI * c.tone * static_cast<double>(i) / pcm.rate);
    for (int ch = 0; ch < pcm.channels; ++ch) {
      if (pcm.bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(std::lround(128.0 + 127.0 * v)));
      } else {
        const auto s = static_cast<std::int16_t>(std::lround(32767.0 * v));
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
      }
    }
  }
  return bytes;
}

// The first channel of a file's samples, as floats.
inline std::vector<float> firstChannel(const PcmSpec& pcm, const Bytes& bytes) {
  std::vector<float> out;
  for (std::size_t i = 0; i + pcm.blockAlign() <= bytes.size(); i += pcm.blockAlign()) {
    if (pcm.bits == 8)
      out.push_back(static_cast<float>((bytes[i] - 128) / 128.0));
    else
      out.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0));
  }
  return out;
}

inline PcmSpec toneMono8(std::uint32_t rate) { return PcmSpec{1, 1, rate, 8}; }
inline PcmSpec toneMono16(std::uint32_t rate) { return PcmSpec{1, 1, rate, 16}; }
inline PcmSpec toneStereo8(std::uint32_t rate) { return PcmSpec{1, 2, rate, 8}; }
inline PcmSpec toneStereo16(std::uint32_t rate) { return PcmSpec{1, 2, rate, 16}; }

// Files of 8000 to 44100 Hz, mono and stereo, 8 and 16 bit, on 44100 and
// 48000 Hz outputs; each engine at the ends and middle of its pitch range,
// the afterburner at its fixed power, a jet's averaged power, one-time
// sounds at their own rate. Tones sit at 0.14 to 0.38 of their file's rate,
// where a resampler's images are the worst.
inline std::vector<ToneCase> toneCases() {
  using P = TonePlay;
  return {
      // The propeller across its range: power 0 plays half the file's rate.
      {"Prop22050Power0", "prop9.wav", toneMono16(22050), 3000, 44100, P::Engine, kEnginePropeller, 0.0},
      {"Prop22050Power037", "prop9.wav", toneMono16(22050), 3000, 44100, P::Engine, kEnginePropeller, 0.37},
      {"Prop22050Power05", "prop9.wav", toneMono16(22050), 3000, 44100, P::Engine, kEnginePropeller, 0.5},
      {"Prop22050Power1", "prop9.wav", toneMono16(22050), 3000, 44100, P::Engine, kEnginePropeller, 1.0},
      {"Prop11025Power1At48k", "prop9.wav", toneMono16(11025), 4000, 48000, P::Engine, kEnginePropeller, 1.0},
      // Off the integers' boundaries, so that the truncated frequency holds
      // still while the average wavers.
      {"Jet8000Mono8Averaged", "engine.wav", toneMono8(8000), 2500, 44100, P::JetAveraged, kEngineJet, 0.3001},
      {"Jet11025Power1At48k", "engine.wav", toneMono16(11025), 4000, 48000, P::Engine, kEngineJet, 1.0},
      {"Burner11025StereoAt48k", "burner.wav", toneStereo16(11025), 3500, 48000, P::Engine, kEngineAfterburner, 0.3},
      {"Turboprop22050Stereo8Power0At48k", "turboprop.wav", toneStereo8(22050), 6000, 48000, P::Engine,
       kEngineTurboprop, 0.0},
      {"Helicopter44100Power05", "helicopter.wav", toneMono16(44100), 9000, 44100, P::Engine, kEngineHelicopter, 0.5},
      {"Car44100StereoPower0At48k", "car.wav", toneStereo16(44100), 12000, 48000, P::Engine, kEngineCar, 0.0},
      {"Ship8000Power1At48k", "ship.wav", toneMono16(8000), 3000, 48000, P::Engine, kEngineShip, 1.0},
      {"Damage11025", "damage.wav", toneMono16(11025), 4000, 44100, P::OneTime, kOneTimeDamage, 0},
      {"Hit22050Mono8At48k", "hit.wav", toneMono8(22050), 7000, 48000, P::OneTime, kOneTimeHit, 0},
      {"Bang8000Stereo", "bang.wav", toneStereo16(8000), 3000, 44100, P::OneTime, kOneTimeBang, 0},
      {"Touchdown44100At48k", "touchdwn.wav", toneMono16(44100), 5000, 48000, P::OneTime, kOneTimeTouchdown, 0},
  };
}

inline std::string toneCaseName(const ToneCase& c) { return c.name; }

}  // namespace kosound::testing
