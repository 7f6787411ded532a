// Synthesises the demo bank. Engine and alarm sounds loop seamlessly: their
// tones have whole cycles in the buffer and their noise is periodic.
#include "tools/demo_bank/demo_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tools/common/wav_writer.h"

namespace kosound::tools {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Every sound well below full scale, so that the demo flight's busiest
// moment (the jet, the damage sound and four explosions at once) stays
// below it through DirectSound, with room for rewriting the 8-bit files.
constexpr float kLevel = 0.37f;

// A small deterministic noise source, the same on every platform.
class Noise {
 public:
  // A zero state would stay zero through every shift and xor, so seed 0 becomes 1.
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1) {}
  float next() {
    // The shifts and their order fix the sequence; changing one changes every demo sound that has
    // noise in it.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // The divisor is the highest 32-bit value, so states 1 to 4294967295 spread over about -1 to
    // 1.
    return static_cast<float>(state_ / 4294967295.0 * 2.0 - 1.0);
  }

 private:
  std::uint32_t state_;
};

// One-pole low-pass over a signal, run twice round so that a loop has no seam.
std::vector<float> lowPass(const std::vector<float>& in, double cutoff, double rate) {
  // The share of the gap to the input that the output closes at each sample: a 900 Hz cutoff at
  // 44100 Hz gives about 0.12, 3000 Hz at 22050 Hz about 0.57.
  const double a = 1.0 - std::exp(-2.0 * kPi * cutoff / rate);
  std::vector<float> out(in.size());
  double y = 0.0;
  // The first pass only brings y to the state it has at the signal's end; the second starts from
  // there and overwrites all of out.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < in.size(); ++i) {
      y += a * (in[i] - y);
      out[i] = static_cast<float>(y);
    }
  return out;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  Noise source(seed);
  std::vector<float> out(n);
  for (float& v : out) v = source.next();
  return out;
}

// A sound as a recipe: render calls sample for every channel of every frame. The function that
// makes a Synth has returned by then, so its lambda must hold what it uses by value or by shared
// pointer, not by reference.
struct Synth {
  WavFormat format;
  double seconds;
  // Value of channel c at sample i of n.
  std::function<float(std::size_t i, std::size_t n, int c)> sample;
};

std::vector<float> render(const Synth& s) {
  // The product is cut to whole frames: 0.09 s at 22050 Hz is 1984.5, so 1984. burst and sweep
  // size their noise by the same product and must go on doing so, or the lengths no longer agree.
  const auto n = static_cast<std::size_t>(s.seconds * s.format.rate);
  std::vector<float> out(n * s.format.channels);
  // Samples are interleaved by frame, as WavStream expects. A recipe's value of 1 becomes 0.37,
  // which is 12124 in 16 bits.
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < s.format.channels; ++c) out[i * s.format.channels + c] = kLevel * s.sample(i, n, c);
  return out;
}

// A tone meets itself at the loop's turn only when frequency times the buffer's seconds is a whole
// number.
double tone(std::size_t i, double rate, double frequency) { return std::sin(2.0 * kPi * frequency * i / rate); }

// A harmonic engine note of whole cycles in one second, with periodic noise.
Synth engineLoop(WavFormat f, double base, std::vector<double> harmonics, double noiseLevel, double noiseCutoff,
                 std::uint32_t seed) {
  // Shared, because std::function copies its lambda along with the Synth, and each copy would
  // otherwise carry its own second of noise.
  auto hiss = std::make_shared<std::vector<float>>(lowPass(noise(f.rate, seed), noiseCutoff, f.rate));
  // Dividing by the sum of all the weights keeps the loudness alike however many harmonics a sound
  // lists.
  double norm = noiseLevel;
  for (double h : harmonics) norm += std::fabs(h);
  // The length is fixed at one second, so base must be a whole number of hertz for the loop to
  // close.
  return {f, 1.0, [=](std::size_t i, std::size_t, int c) {
            double v = 0.0;
            // Place k holds harmonic k + 1, so a weight of 0.0 keeps the later ones in their
            // places. The second channel runs 1 Hz higher, still whole cycles: the burner has 55,
            // 110 and 165 Hz on one side, 56, 111 and 166 on the other.
            for (std::size_t k = 0; k < harmonics.size(); ++k)
              v += harmonics[k] * tone(i, f.rate, base * static_cast<double>(k + 1) + (c ? 1.0 : 0.0));
            // The factor 4 lifts the hiss, which the low-pass has weakened. The second channel
            // reads it 997 frames further on, so the sides differ; the wrap at the end keeps that
            // periodic as well.
            v += noiseLevel * 4.0 * (*hiss)[(i + static_cast<std::size_t>(c) * 997) % hiss->size()];
            return static_cast<float>(0.7 * v / norm);
          }};
}

// A burst: noise through a low-pass with an exponential decay.
Synth burst(WavFormat f, double seconds, double cutoff, double decay, double body, std::uint32_t seed) {
  auto n = std::make_shared<std::vector<float>>(
      lowPass(noise(static_cast<std::size_t>(seconds * f.rate), seed), cutoff, f.rate));
  return {f, seconds, [=](std::size_t i, std::size_t, int c) {
            const double t = static_cast<double>(i) / f.rate;
            // The factor t * 400 rises from 0 to 1 in 2.5 ms, so the burst does not start with a
            // step. For the machine gun's decay of 0.02 s the level after 0.09 s is exp(-4.5),
            // about 0.01.
            const double env = std::exp(-t / decay) * std::fmin(1.0, t * 400.0);
            // A 60 Hz sine with a decay of its own; env multiplies it again below, so the thump
            // dies away well before the noise does.
            const double thump = body * std::sin(2.0 * kPi * 60.0 * t) * std::exp(-t / (decay * 0.7));
            const std::size_t j = (i + static_cast<std::size_t>(c) * 131) % n->size();
            return static_cast<float>(0.9 * env * (3.0 * (*n)[j] + thump) / (1.0 + body));
          }};
}

// A tone sweeping from f0 to f1 with an envelope.
Synth sweep(WavFormat f, double seconds, double f0, double f1, double noiseLevel, std::uint32_t seed) {
  // As long as the sound itself, since the lambda reads it at i without wrapping.
  auto n = std::make_shared<std::vector<float>>(noise(static_cast<std::size_t>(seconds * f.rate), seed));
  return {f, seconds, [=](std::size_t i, std::size_t total, int) {
            const double t = static_cast<double>(i) / f.rate;
            const double x = static_cast<double>(i) / static_cast<double>(total);
            // The pitch is the slope of the phase, so the changing part is halved to end at f1.
            // From 200 to 900 Hz, the slope at the end is 200 + 700 = 900; without the half it
            // would reach 1600.
            const double phase = 2.0 * kPi * (f0 * t + (f1 - f0) * t * x / 2.0);
            // Half a sine over the whole length: silent at both ends and loudest in the middle.
            const double env = std::sin(kPi * x);
            return static_cast<float>(0.6 * env * ((1.0 - noiseLevel) * std::sin(phase) + noiseLevel * (*n)[i]));
          }};
}

// A looping alarm: a tone switched on and off, whole periods in the buffer;
// switched over 2 ms (a raised cosine), so that neither the switch nor the
// loop's turn, from the pause back to the tone, clicks.
Synth alarm(WavFormat f, double seconds, double frequency, double onFraction, bool square) {
  return {f, seconds, [=](std::size_t i, std::size_t total, int) {
            const double x = static_cast<double>(i) / static_cast<double>(total);
            // With onFraction 1 this is never reached, as x stays below 1, and no edge is shaped
            // either: the stall horn's 800 Hz for 0.5 s is 400 whole cycles and runs on through
            // the turn.
            if (x > onFraction) return 0.0f;
            const double s = tone(i, f.rate, frequency);
            double edge = 1.0;
            if (onFraction < 1.0) {
              // Both in samples. For the warning, of 5512 samples, on is 2756 and ramp about 22:
              // edge is 0 at sample 0, about a half at 11, 1 from 23 on, and back to 0 at 2756.
              const double ramp = 0.002 * f.rate, on = onFraction * static_cast<double>(total);
              const double from = std::min(static_cast<double>(i), on - static_cast<double>(i));
              if (from < ramp) edge = 0.5 - 0.5 * std::cos(kPi * std::max(0.0, from) / ramp);
            }
            // A square wave is louder than a sine of the same peak, so it is taken down to 0.6.
            return static_cast<float>(edge * 0.5 * (square ? (s >= 0 ? 1.0 : -1.0) * 0.6 : s));
          }};
}

// Between them these cover 8 and 16 bits, mono and stereo, and rates from 11025 to 44100 Hz, so
// that the bank exercises differing formats.
const WavFormat kMono8_11k{1, 11025, 8};
const WavFormat kMono16_22k{1, 22050, 16};
const WavFormat kStereo16_22k{2, 22050, 16};
const WavFormat kMono16_44k{1, 44100, 16};
const WavFormat kStereo16_44k{2, 44100, 16};
const WavFormat kMono8_22k{1, 22050, 8};
const WavFormat kStereo8_11k{2, 11025, 8};
const WavFormat kMono16_16k{1, 16000, 16};

struct Entry {
  const char* file;
  const char* description;
  Synth synth;
};

// Building the list already makes the noise of every sound; the samples are made later, one sound
// at a time, by render. Each noisy sound has a seed of its own, so that no two share a sequence.
// The descriptions repeat bits, channels and rate by hand and must change with the format beside
// them.
std::vector<Entry> entries() {
  return {
      {"engine.wav", "jet engine: turbine whine over a roar, 16-bit mono 22050 Hz",
       engineLoop(kMono16_22k, 220, {0.3, 0.2, 0.5, 0.15, 0.3}, 0.6, 3000, 11)},
      {"burner.wav", "afterburner: a deep roar, 16-bit stereo 44100 Hz",
       engineLoop(kStereo16_44k, 55, {0.5, 0.3, 0.2}, 1.4, 900, 12)},
      {"prop9.wav", "propeller: a buzzing piston note, 8-bit mono 11025 Hz",
       engineLoop(kMono8_11k, 90, {0.6, 0.5, 0.4, 0.3, 0.2, 0.1}, 0.2, 1500, 13)},
      {"turboprop.wav", "turboprop: a whine over the propeller, 16-bit mono 22050 Hz",
       engineLoop(kMono16_22k, 110, {0.5, 0.2, 0.1, 0.3, 0.0, 0.2}, 0.4, 2500, 14)},
      {"helicopter.wav",
       "helicopter: rotor thumps, 16-bit stereo 22050 Hz",
       {kStereo16_22k, 1.0,
        [](std::size_t i, std::size_t, int c) {
          // The rate is written out here and must match the format given above. All the
          // frequencies below are whole numbers, so the one-second loop closes.
          const double t = static_cast<double>(i) / 22050.0;
          // A raised cosine, 14 times a second; the eighth power narrows it to a thump. A quarter
          // of the way through a beat, 0.5 to the eighth leaves about 0.004.
          const double beat = std::pow(0.5 + 0.5 * std::cos(2.0 * kPi * 14.0 * t), 8.0);
          return static_cast<float>(0.7 * beat * std::sin(2.0 * kPi * (70.0 + c) * t) +
                                    0.1 * std::sin(2.0 * kPi * 420.0 * t));
        }}},
      {"car.wav", "car: a low engine note, 8-bit mono 11025 Hz",
       engineLoop(kMono8_11k, 45, {0.6, 0.4, 0.5, 0.2}, 0.3, 800, 15)},
      {"ship.wav", "ship: a slow diesel throb, 16-bit mono 16000 Hz",
       engineLoop(kMono16_16k, 30, {0.7, 0.3, 0.2}, 0.5, 400, 16)},
      {"gun.wav", "machine gun: one shot, 16-bit mono 22050 Hz", burst(kMono16_22k, 0.09, 4000, 0.02, 0.5, 21)},
      {"gun2.wav", "gun 2: a lighter shot, 8-bit mono 22050 Hz", burst(kMono8_22k, 0.07, 6000, 0.015, 0.2, 22)},
      {"gun3.wav", "gun 3: a heavy shot, 16-bit stereo 22050 Hz", burst(kStereo16_22k, 0.12, 2500, 0.03, 1.0, 23)},
      {"gunww2.wav", "old machine gun: a hollow shot, 8-bit stereo 11025 Hz",
       burst(kStereo8_11k, 0.15, 1800, 0.04, 1.5, 24)},
      {"cannon.wav", "cannon: a deep blast, 16-bit mono 44100 Hz", burst(kMono16_44k, 0.35, 1200, 0.08, 2.0, 25)},
      {"stallhorn.wav", "stall horn: a steady 800 Hz square, 16-bit mono 22050 Hz",
       alarm(kMono16_22k, 0.5, 800, 1.0, true)},
      {"warning.wav", "warning: a beeping 1000 Hz tone, 8-bit mono 11025 Hz", alarm(kMono8_11k, 0.5, 1000, 0.5, false)},
      {"gearhorn.wav", "gear horn: a 300 Hz buzz pulsing, 16-bit mono 22050 Hz",
       alarm(kMono16_22k, 1.0, 300, 0.7, true)},
      {"damage.wav", "damage: a metallic crunch, 16-bit mono 22050 Hz", burst(kMono16_22k, 0.5, 5000, 0.12, 0.3, 31)},
      {"missile.wav", "missile launch: a rising whoosh, 16-bit stereo 22050 Hz",
       sweep(kStereo16_22k, 1.4, 200, 900, 0.7, 32)},
      {"bang.wav", "bang: a sharp report, 16-bit mono 44100 Hz", burst(kMono16_44k, 0.4, 8000, 0.05, 1.0, 33)},
      {"blast.wav", "blast: an explosion, 16-bit mono 22050 Hz", burst(kMono16_22k, 1.6, 900, 0.4, 2.0, 34)},
      {"touchdwn.wav", "touchdown: a tyre squeal, 8-bit mono 11025 Hz", sweep(kMono8_11k, 0.5, 1400, 900, 0.4, 35)},
      {"hit.wav", "hit: a short impact, 16-bit mono 22050 Hz", burst(kMono16_22k, 0.18, 3000, 0.03, 0.8, 36)},
      {"blast2.wav", "blast 2: a far explosion, 8-bit mono 11025 Hz", burst(kMono8_11k, 2.0, 500, 0.6, 2.5, 37)},
      {"retractldg.wav", "gear retracting: a motor whine falling, 16-bit mono 22050 Hz",
       sweep(kMono16_22k, 1.6, 500, 350, 0.2, 38)},
      {"extendldg.wav", "gear extending: a motor whine rising, 16-bit mono 22050 Hz",
       sweep(kMono16_22k, 1.6, 350, 500, 0.2, 39)},
      {"bombsaway.wav", "bombs away: a falling whistle, 16-bit mono 22050 Hz",
       sweep(kMono16_22k, 1.2, 1800, 700, 0.1, 40)},
      {"rocket.wav", "rocket: a hissing burn, 16-bit stereo 44100 Hz", sweep(kStereo16_44k, 1.0, 300, 500, 0.9, 41)},
      {"flapup.wav", "flaps up: a short motor, 8-bit mono 22050 Hz", sweep(kMono8_22k, 0.9, 260, 220, 0.3, 42)},
      {"flapdown.wav", "flaps down: a short motor, 8-bit mono 22050 Hz", sweep(kMono8_22k, 0.9, 220, 260, 0.3, 43)},
      {"blast3.wav", "blast 3: a sharp explosion, 16-bit stereo 22050 Hz",
       burst(kStereo16_22k, 1.2, 1500, 0.3, 1.5, 44)},
      {"blast4.wav", "blast 4: a rumbling explosion, 16-bit mono 44100 Hz", burst(kMono16_44k, 1.8, 600, 0.5, 3.0, 45)},
      {"blast5.wav", "blast 5: a crackling explosion, 8-bit mono 22050 Hz",
       burst(kMono8_22k, 1.4, 2500, 0.35, 1.0, 46)},
  };
}

}  // namespace

// Existing files of the same names are replaced. On a failure it stops at once and leaves the
// files already written in place.
bool writeDemoBank(const std::string& directory, std::string& message, std::vector<DemoSound>* written) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(directory) / "sound", error);
  fs::create_directories(fs::path(directory) / "plugin", error);
  if (error) {
    message = directory + ": cannot be created: " + error.message();
    return false;
  }
  for (const Entry& e : entries()) {
    const std::string path = (fs::path(directory) / "sound" / e.file).string();
    // Only a negative result is a failure; zero or more is the count of clipped samples, which is
    // not reported.
    if (writeWav(path, e.synth.format, render(e.synth)) < 0) {
      message = path + ": cannot be written";
      return false;
    }
    // Added after the file is written, and without clearing the list first, so after a failure it
    // names just the sounds that were finished.
    if (written) written->push_back({std::string("sound/") + e.file, e.description});
  }
  const std::string config = (fs::path(directory) / "plugin" / "sndTarnwick.cfg").string();
  // Binary mode keeps the line ends as demoConfiguration gives them, on Windows too.
  std::ofstream out(config, std::ios::binary | std::ios::trunc);
  out << demoConfiguration();
  if (!out) {
    message = config + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace kosound::tools
