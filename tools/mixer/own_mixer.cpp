// The tools' own mixer: voices, their updates and the mix.
#include "tools/mixer/own_mixer.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "tools/mixer/bsinc_tables.h"

namespace kosound::mixer {

namespace {

// Plays sound buffers in software, through the SoundDevice and SoundBuffer interfaces, and makes
// the mix only when render is called. OwnMixer holds a MixerCore and shares it with the devices
// its factory makes and their buffers; each OwnBuffer holds a Voice, which play puts into the
// core's slots. render then works in updates of up to 2048 frames: it takes in changed settings,
// then resamples each playing voice and adds it to the mix, faded to its new gains. The core's
// mutex guards the voices' state, so the control calls and render take turns.
constexpr int kFractionBits = 12;
constexpr int kFractionOne = 1 << kFractionBits;
constexpr int kFractionMask = kFractionOne - 1;
constexpr int kMaxPitch = 255;             // samples a frame, at most
constexpr int kUpdateFrames = 2048;        // the most one update mixes
// The 48-point filter reads 23 samples before the current one and 24 after it.
constexpr int kPadding = 24;               // samples the resampler reads either side
constexpr float kSilentGain = 0.00001f;    // -100 dB: not mixed
constexpr float kMixGainMost = 16.0f;
constexpr int kVoicesMost = 512;           // the renderer's 256 mono and 256 stereo sources
constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = 1.57079632679489661923f;

enum class Resampler { Nearest, Linear, Cubic, Sinc12, Sinc24 };

// In the order of Resampler, since open casts a name's index to it; the last one is the default.
const std::vector<std::string> kResamplerNames = {"Nearest", "Linear", "Cubic", "11th order Sinc",
                                                  "23rd order Sinc"};

float minf(float a, float b) { return a > b ? b : a; }
float maxf(float a, float b) { return a > b ? a : b; }
float clampf(float v, float lo, float hi) { return minf(hi, maxf(lo, v)); }

// The stereo output's panning, for a source channel at azimuth (radians,
// right positive): its direction's first-order ambisonic coefficients
// against each output channel's.
constexpr float kStereoCoefficients[2][4] = {{5.00000000e-1f, 2.88675135e-1f, 0.0f, 5.52305643e-2f},
                                             {5.00000000e-1f, -2.88675135e-1f, 0.0f, 5.52305643e-2f}};

// Straight ahead gives each channel 0.5 + 1.732 * 0.0552, about 0.596; at 90 degrees right the
// left channel gets 0 and the right 1.
std::array<float, 2> panGains(float azimuth) {
  const float dir[3] = {std::sin(azimuth) * std::cos(0.0f), std::sin(0.0f), -std::cos(azimuth) * std::cos(0.0f)};
  const float x = -dir[2], y = -dir[0], z = dir[1];
  const float coeffs[4] = {1.0f, 1.732050808f * y, 1.732050808f * z, 1.732050808f * x};
  std::array<float, 2> gains{};
  for (int c = 0; c < 2; ++c) {
    float gain = 0.0f;
    for (int j = 0; j < 4; ++j) gain += kStereoCoefficients[c][j] * coeffs[j];
    gains[static_cast<std::size_t>(c)] = clampf(gain, 0.0f, 1.0f);
  }
  return gains;
}

// A stereo output pans a source's channels as a pair: each of a stereo
// sound's channels (30 degrees to a side) is pushed out to its speaker.
float pairAzimuth(float azimuth, float scale) {
  const float sign = std::copysign(1.0f, azimuth);
  // 30 degrees times 3 is 90, which panGains places wholly on one side; beyond 90 degrees the
  // angle stays as it is.
  if (!(std::fabs(azimuth) > kHalfPi)) return minf(std::fabs(azimuth) * scale, kHalfPi) * sign;
  return azimuth;
}

// What bsincAt needs for one step size: the blend towards the next scale, the number of points,
// the points before the current sample, and the scale's first filter. filter points into a table
// that lives as long as the program.
struct Bsinc {
  float sf = 0.0f;
  int m = 0;
  int l = 0;
  const float* filter = nullptr;
};

Bsinc prepareBsinc(int increment, const BsincTable& table) {
  float sf = 0.0f;
  int si = kBsincScales - 1;
  // With a step of one sample or less the last scale is used unblended. At two samples (8192) the
  // 24-point table gives about 15 * 0.457 = 6.86: scale 6, with 0.86 bent to a blend of about
  // 0.49. Steps past the table's range stop at scale 0.
  if (increment > kFractionOne) {
    sf = static_cast<float>(kFractionOne) / static_cast<float>(increment);
    sf = maxf(0.0f, static_cast<float>(kBsincScales - 1) * (sf - table.scaleBase) * table.scaleRange);
    si = static_cast<int>(sf);
    // Between two scales the filters are blended along this curve, which
    // keeps the ripple of the blend low.
    sf = 1.0f - std::cos(std::asin(sf - static_cast<float>(si)));
  }
  Bsinc b;
  b.sf = sf;
  b.m = table.m[si];
  b.l = b.m / 2 - 1;
  b.filter = table.table.data() + table.filterOffset[si];
  return b;
}

// One output sample from src at frac (of kFractionOne) past it.
float bsincAt(const Bsinc& b, const float* src, int frac) {
  constexpr int kBitDiff = kFractionBits - kBsincPhaseBits;
  // The top 4 bits pick the phase, the low 8 the way to the next: 2176 is phase 8 and 0.5.
  const int pi = frac >> kBitDiff;
  const float pf = static_cast<float>(frac & ((1 << kBitDiff) - 1)) * (1.0f / (1 << kBitDiff));
  const float* fil = b.filter + b.m * pi * 4;
  const float* scd = fil + b.m;
  const float* phd = scd + b.m;
  const float* spd = phd + b.m;
  // Four sums, one for each lane of the library's SIMD mixer, added as it adds them.
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < b.m; ++j) {
    const float f = (fil[j] + b.sf * scd[j]) + pf * (phd[j] + b.sf * spd[j]);
    lane[j & 3] += f * src[j];
  }
  return (lane[0] + lane[3]) + (lane[1] + lane[2]);
}

float cubic(float v1, float v2, float v3, float v4, float mu) {
  const float mu2 = mu * mu, mu3 = mu2 * mu;
  const float a0 = -0.5f * mu3 + mu2 + -0.5f * mu;
  const float a1 = 1.5f * mu3 + -2.5f * mu2 + 1.0f;
  const float a2 = -1.5f * mu3 + 2.0f * mu2 + 0.5f * mu;
  const float a3 = 0.5f * mu3 + -0.5f * mu2;
  return v1 * a0 + v2 * a1 + v3 * a2 + v4 * a3;
}

// A sound's samples, shared by its voices.
struct Samples {
  WaveFormat format;
  std::vector<std::uint8_t> bytes;
  int frames() const { return static_cast<int>(bytes.size() / format.blockAlign); }
  // count samples of one channel from frame on, added to dst.
  void load(float* dst, int frame, int channel, int count) const {
    const int channels = format.channels;
    const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(frame) * format.blockAlign;
    if (format.formatTag == kFormatIeeeFloat) {
      for (int i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, p + (static_cast<std::size_t>(i) * channels + channel) * 4, 4);
        dst[i] += v;
      }
    } else if (format.bitsPerSample == 8) {
      // 8-bit samples are unsigned around 128: 0 becomes -1.0 and 255 becomes 127/128.
      for (int i = 0; i < count; ++i) dst[i] += (p[i * channels + channel] - 128) * (1.0f / 128.0f);
    } else {
      for (int i = 0; i < count; ++i) {
        const std::uint8_t* s = p + (static_cast<std::size_t>(i) * channels + channel) * 2;
        // Put together byte by byte, low byte first, and taken as signed: 0x00 0x80 is -32768, so
        // -1.0.
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[0] | (s[1] << 8)));
        dst[i] += v * (1.0f / 32768.0f);
      }
    }
  }
};

// Playing and Paused voices hold a slot in the mix; Initial and Stopped ones have none, and play
// starts those through startMixing.
enum class VoiceState { Initial, Playing, Paused, Stopped };

// A source and, while it plays or pauses, its voice in the mix.
struct Voice {
  std::shared_ptr<Samples> samples;
  // What the device was told.
  float gain = 1.0f;
  float maxGain = 1.0f;
  float pitch = 1.0f;
  bool looping = false;
  VoiceState state = VoiceState::Initial;
  std::optional<int> offset;  // where the next play starts
  bool changed = true;        // told something the mix has not taken yet
  // The voice in the mix.
  bool mixing = false;        // it has one: playing or paused
  bool fading = false;        // gain changes fade (after its first update)
  int position = 0;
  int fraction = 0;
  // The 24 source samples mixed just before, for each channel, so that the filter has its left
  // side when the next part begins.
  float previous[2][kPadding] = {};
  float currentGains[2][2] = {};
  float targetGains[2][2] = {};
  // Source frames for each output frame, in 4096ths; 0 until the first update sets it.
  int step = 0;
  Bsinc bsinc;
};

}  // namespace

struct MixerCore {
  std::mutex mutex;
  int rate = OwnMixer::kDefaultRate;
  Resampler resampler = Resampler::Sinc24;
  std::string resamplerName;
  float monoGain = 1.0f;
  // Plain pointers into the OwnBuffers, which take themselves out when destroyed. A slot given up
  // becomes null and is used again, so the other voices keep their order.
  std::vector<Voice*> slots;  // the voices in the mix, in the order the mix takes them
  int sources = 0;
  // Work space of one update.
  std::vector<float> source = std::vector<float>(kUpdateFrames);
  std::vector<float> resampled = std::vector<float>(kUpdateFrames);
  std::vector<float> mix[2] = {std::vector<float>(kUpdateFrames), std::vector<float>(kUpdateFrames)};

  // The caller holds the mutex, here and in stopMixing. The zeroed gains matter for a voice that
  // fades in: they are what the fade begins from.
  void startMixing(Voice& v) {
    // A voice that starts past the beginning fades in; at the start it
    // plays at its gain at once.
    v.position = v.offset.value_or(0);
    v.offset.reset();
    v.fraction = 0;
    v.fading = v.position != 0;
    std::memset(v.previous, 0, sizeof v.previous);
    std::memset(v.currentGains, 0, sizeof v.currentGains);
    std::memset(v.targetGains, 0, sizeof v.targetGains);
    v.step = 0;
    v.changed = true;
    v.mixing = true;
    auto free = std::find(slots.begin(), slots.end(), nullptr);
    if (free != slots.end())
      *free = &v;
    else
      slots.push_back(&v);
  }

  void stopMixing(Voice& v) {
    v.mixing = false;
    v.state = VoiceState::Stopped;
    auto at = std::find(slots.begin(), slots.end(), &v);
    // Nulled, not erased: render calls this while it goes through slots.
    if (at != slots.end()) *at = nullptr;
  }

  void update(Voice& v) const {
    const Samples& s = *v.samples;
    // A 22050 Hz sound at a pitch of 1 on a 44100 Hz output gives 0.5, a step of 2048. The step is
    // at least 1, because mixVoice divides by it.
    const float pitch = v.pitch * (static_cast<float>(s.format.samplesPerSec) / static_cast<float>(rate));
    if (pitch > static_cast<float>(kMaxPitch))
      v.step = kMaxPitch << kFractionBits;
    else
      v.step = std::max(static_cast<int>(std::lrint(pitch * kFractionOne)), 1);
    if (resampler == Resampler::Sinc24) v.bsinc = prepareBsinc(v.step, bsinc24());
    if (resampler == Resampler::Sinc12) v.bsinc = prepareBsinc(v.step, bsinc12());
    float gain = clampf(v.gain, 0.0f, v.maxGain);
    gain = minf(gain * 1.0f * 1.0f, kMixGainMost);
    std::memset(v.targetGains, 0, sizeof v.targetGains);
    if (s.format.channels == 1) {
      const std::array<float, 2> pan = panGains(pairAzimuth(0.0f, 3.0f));
      for (int c = 0; c < 2; ++c) v.targetGains[0][c] = pan[static_cast<std::size_t>(c)] * gain;
    } else {
      const float azimuths[2] = {-(30.0f * (kPi / 180.0f)), 30.0f * (kPi / 180.0f)};
      for (int ch = 0; ch < 2; ++ch) {
        const std::array<float, 2> pan = panGains(pairAzimuth(azimuths[ch], 3.0f));
        for (int c = 0; c < 2; ++c) v.targetGains[ch][c] = pan[static_cast<std::size_t>(c)] * gain;
      }
    }
  }

  const float* resample(const Voice& v, const float* src, int frac, int increment, float* dst, int count) const {
    // The source is handed back unfiltered when each output frame falls on a sample, so the caller
    // has to read from the returned pointer, not from dst.
    if (increment == kFractionOne && frac == 0) return src;
    int offset = 0;
    if (resampler == Resampler::Cubic) offset = 1;
    if (resampler == Resampler::Sinc12 || resampler == Resampler::Sinc24) offset = v.bsinc.l;
    src -= offset;
    for (int i = 0; i < count; ++i) {
      switch (resampler) {
        case Resampler::Nearest: dst[i] = src[0]; break;
        case Resampler::Linear: dst[i] = src[0] + (src[1] - src[0]) * (frac * (1.0f / kFractionOne)); break;
        case Resampler::Cubic: dst[i] = cubic(src[0], src[1], src[2], src[3], frac * (1.0f / kFractionOne)); break;
        default: dst[i] = bsincAt(v.bsinc, src, frac); break;
      }
      // With a step of 6144 from 0, frac goes to 2048 and src on by 1, then frac to 0 and src on
      // by 2.
      frac += increment;
      src += frac >> kFractionBits;
      frac &= kFractionMask;
    }
    return dst;
  }

  // Adds data, count frames, into both channels at out, its gains fading
  // from the current to the target over counter frames.
  void mixInto(const float* data, float* current, const float* target, int counter, int out, int count) {
    const float delta = counter > 0 ? 1.0f / static_cast<float>(counter) : 0.0f;
    for (int c = 0; c < 2; ++c) {
      float* dst = mix[c].data() + out;
      int pos = 0;
      float gain = current[c];
      const float diff = target[c] - gain;
      if (std::fabs(diff) > FLT_EPSILON) {
        const int fade = std::min(count, counter);
        const float step = diff * delta;
        float steps = 0.0f;
        for (; pos < fade; ++pos) {
          dst[pos] += data[pos] * (gain + step * steps);
          steps += 1.0f;
        }
        // A finished fade takes the target itself, free of rounding; one cut short by the end of
        // the part keeps the gain it got to, and the next part goes on from there.
        if (pos == counter)
          gain = target[c];
        else
          gain += step * steps;
        current[c] = gain;
      }
      if (!(std::fabs(gain) > kSilentGain)) continue;
      for (; pos < count; ++pos) dst[pos] += data[pos] * gain;
    }
  }

  // One update's mix of a voice; false when it played to its end.
  bool mixVoice(Voice& v, int frames) {
    const Samples& s = *v.samples;
    const int length = s.frames();
    const int channels = s.format.channels;
    int position = v.position, frac = v.fraction;
    const int increment = v.step;
    int counter = v.fading ? frames : 0;
    int out = 0;
    bool playing = true;
    do {
      std::int64_t need = static_cast<std::int64_t>(frames - out) * increment;
      need += frac + kFractionMask;
      need >>= kFractionBits;
      need += kPadding * 2;
      const int sourceFrames = static_cast<int>(std::min<std::int64_t>(need, kUpdateFrames));
      std::int64_t can = sourceFrames;
      can -= kPadding * 2;
      can <<= kFractionBits;
      can -= frac;
      // The output frames those samples are enough for. At a step of 8192, a buffer of 2048 leaves
      // 2000 samples past the padding, so 1000 frames; 2048 frames take parts of 1000, 1000 and
      // 48. Even the largest step leaves 8, so rounding down to a multiple of 4 can't stall the
      // loop.
      int count = static_cast<int>(std::min<std::int64_t>((can + (increment - 1)) / increment, frames - out));
      // Multiples of 4 but for the last part of an update.
      if (count < frames - out) count &= ~3;

      for (int ch = 0; ch < channels; ++ch) {
        float* src = source.data();
        std::memcpy(src, v.previous[ch], sizeof v.previous[ch]);
        // load adds to what is there, so the buffer has to be cleared; past the end of a sound
        // that doesn't loop the zeros stay and play as silence.
        std::fill(src + kPadding, src + kUpdateFrames, 0.0f);
        int filled = kPadding;
        if (!v.looping || position >= length) {
          if (position < length) {
            const int n = std::min(sourceFrames - filled, length - position);
            s.load(src + filled, position, ch, n);
            filled += n;
          }
        } else {
          const int n = std::min(sourceFrames - filled, length - position);
          s.load(src + filled, position, ch, n);
          filled += n;
          while (sourceFrames > filled) {
            const int again = std::min(sourceFrames - filled, length);
            s.load(src + filled, 0, ch, again);
            filled += again;
          }
        }
        // The samples that will lie before the next position: src starts kPadding behind the
        // current sample, so moving on by the source frames played gives the start of the next
        // window.
        std::memcpy(v.previous[ch], src + ((static_cast<std::int64_t>(increment) * count + frac) >> kFractionBits),
                    sizeof v.previous[ch]);
        const float* data = resample(v, src + kPadding, frac, increment, resampled.data(), count);
        // Without a fade the gains jump to the target, as in the first update of a voice started
        // at 0.
        if (counter == 0) std::memcpy(v.currentGains[ch], v.targetGains[ch], sizeof v.currentGains[ch]);
        mixInto(data, v.currentGains[ch], v.targetGains[ch], counter, out, count);
      }
      frac += increment * count;
      position += frac >> kFractionBits;
      frac &= kFractionMask;
      out += count;
      // What is left of the fade: 2048 less a part of 1000 leaves 1048, over which the remaining
      // difference keeps the same slope.
      counter = std::max(count, counter) - count;
      if (v.looping) {
        // Keeps the overshoot: position 405 of a 400-frame loop goes on at 5.
        if (position >= length) position %= length;
      } else if (position >= length) {
        playing = false;
        position = 0;
        frac = 0;
        break;
      }
    } while (playing && out < frames);
    v.fading = true;
    v.position = position;
    v.fraction = frac;
    return playing;
  }

  void render(float* out, std::size_t frames) {
    // Held for the whole call, so control calls from another thread wait, and their changes are
    // heard from the next call on.
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t done = 0;
    while (done < frames) {
      const int todo = static_cast<int>(std::min<std::size_t>(frames - done, kUpdateFrames));
      for (auto& channel : mix) std::fill(channel.begin(), channel.begin() + todo, 0.0f);
      for (Voice* v : slots)
        if (v != nullptr && v->changed) {
          update(*v);
          v->changed = false;
        }
      for (Voice* v : slots)
        if (v != nullptr && v->state == VoiceState::Playing && v->step > 0 && !mixVoice(*v, todo)) stopMixing(*v);
      for (int i = 0; i < todo; ++i) {
        out[(done + static_cast<std::size_t>(i)) * 2] = mix[0][static_cast<std::size_t>(i)];
        out[(done + static_cast<std::size_t>(i)) * 2 + 1] = mix[1][static_cast<std::size_t>(i)];
      }
      done += static_cast<std::size_t>(todo);
    }
  }
};

namespace {

// A sound buffer of the device: it turns the interface's units (hundredths of a decibel, hertz,
// bytes) into its voice's gain, pitch and frame. It keeps the core alive, and takes its voice out
// of the mix before the voice goes away.
class OwnBuffer final : public SoundBuffer {
 public:
  OwnBuffer(std::shared_ptr<MixerCore> core, std::shared_ptr<Samples> samples)
      : core_(std::move(core)) {
    voice_.samples = std::move(samples);
    // setVolume(0) on a new buffer returns early, as volume_ is already 0, so the level has to be
    // set here. maxGain rises with it, or update would clamp the gain back to 1.
    if (voice_.samples->format.channels == 1) {
      // Full volume is the file's own level on each channel.
      voice_.maxGain = core_->monoGain;
      voice_.gain = core_->monoGain;
    }
  }

  ~OwnBuffer() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (voice_.mixing) core_->stopMixing(voice_);
    --core_->sources;
  }

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override {
    std::lock_guard<std::mutex> guard(core_->mutex);
    Samples& s = *voice_.samples;
    return lockSamples(s.bytes.data(), static_cast<std::uint32_t>(s.bytes.size()), offset, bytes, region1, length1,
                       region2, length2, flags);
  }

  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    std::lock_guard<std::mutex> guard(core_->mutex);
    return refuseUnplayable(voice_.samples->format, region1, length1, region2, length2);
  }

  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (out == nullptr) return kErrInvalidParam;
    std::uint8_t record[kWaveFormatBytes];
    // Goes through a local record, so that a caller with a smaller size gets a cut copy and
    // nothing past size bytes is written.
    writeWaveFormat(voice_.samples->format, record);
    std::memcpy(out, record, std::min<std::uint32_t>(size, kWaveFormatBytes));
    return kOk;
  }

  Result getStatus(std::uint32_t* status) override {
    if (status == nullptr) return kErrInvalidParam;
    std::lock_guard<std::mutex> guard(core_->mutex);
    *status = voice_.state == VoiceState::Playing ? kStatusPlaying | (voice_.looping ? kStatusLooping : 0) : 0;
    return kOk;
  }

  Result play(std::uint32_t flags) override {
    std::lock_guard<std::mutex> guard(core_->mutex);
    voice_.looping = (flags & kPlayLooping) != 0;
    // Play on a playing voice changes only the looping flag; a paused one
    // goes on where it stood; a stopped one starts again.
    if (voice_.state == VoiceState::Playing) return kOk;
    if (voice_.state != VoiceState::Paused) core_->startMixing(voice_);
    voice_.state = VoiceState::Playing;
    return kOk;
  }

  Result setCurrentPosition(std::uint32_t position) override {
    std::lock_guard<std::mutex> guard(core_->mutex);
    const Samples& s = *voice_.samples;
    if (position >= s.bytes.size()) return kErrInvalidParam;
    // The position is in bytes and rounds down to a frame: byte 10 of 4-byte frames is frame 2. A
    // playing or paused voice moves there at once; otherwise the next play starts there.
    const int frame = static_cast<int>(position / s.format.blockAlign);
    if (voice_.mixing) {
      voice_.position = frame;
      voice_.fraction = 0;
    } else {
      voice_.offset = frame;
    }
    return kOk;
  }

  Result stop() override {
    std::lock_guard<std::mutex> guard(core_->mutex);
    // Only a pause: the voice keeps its slot and position, and play goes on from there. Stopped is
    // the state of a voice that played to its end.
    if (voice_.state == VoiceState::Playing) voice_.state = VoiceState::Paused;
    return kOk;
  }

  Result setVolume(std::int32_t volume) override {
    if (!volumeInRange(volume)) return kErrInvalidParam;
    std::lock_guard<std::mutex> guard(core_->mutex);
    if (volume == volume_) return kOk;
    volume_ = volume;
    // -10000 is silence in DirectSound, not just -100 dB.
    const float level = voice_.samples->format.channels == 1 ? core_->monoGain : 1.0f;
    // -600 is 10 to the power -0.3, about half the level.
    voice_.gain = volume == kVolumeMin ? 0.0f : level * static_cast<float>(std::pow(10.0, volume / 2000.0));
    voice_.changed = true;
    return kOk;
  }

  Result getVolume(std::int32_t* volume) override {
    if (volume == nullptr) return kErrInvalidParam;
    std::lock_guard<std::mutex> guard(core_->mutex);
    *volume = volume_;
    return kOk;
  }

  Result setFrequency(std::uint32_t frequency) override {
    if (!frequencyInRange(frequency)) return kErrInvalidParam;
    std::lock_guard<std::mutex> guard(core_->mutex);
    if (frequency == frequency_) return kOk;
    frequency_ = frequency;
    const double own = voice_.samples->format.samplesPerSec;
    // Relative to the sound's own rate, which update multiplies back in: 22050 for an 11025 Hz
    // sound is a pitch of 2.
    voice_.pitch = static_cast<float>(frequency == kFrequencyOriginal ? 1.0 : frequency / own);
    voice_.changed = true;
    return kOk;
  }

  const std::shared_ptr<Samples>& samples() const { return voice_.samples; }
  std::int32_t volume() const { return volume_; }
  std::uint32_t frequency() const { return frequency_; }

 private:
  std::shared_ptr<MixerCore> core_;
  Voice voice_;
  std::int32_t volume_ = 0;
  std::uint32_t frequency_ = 0;
};

class OwnDevice final : public SoundDevice {
 public:
  explicit OwnDevice(std::shared_ptr<MixerCore> core) : core_(std::move(core)) {}

  Result setCooperativeLevel(void*, std::uint32_t) override { return kOk; }

  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    WaveFormat f;
    std::uint32_t bytes = 0;
    const Result valid = validateDescription(d, &f, &bytes);
    if (valid != kOk) return valid;
    try {
      auto samples = std::make_shared<Samples>();
      samples->format = f;
      // Silence until it is written: 8-bit samples are centred on 0x80, the other formats on 0.
      samples->bytes.assign(bytes, f.formatTag == kFormatPcm && f.bitsPerSample == 8 ? 0x80 : 0x00);
      return adopt(out, [&] { return std::make_unique<OwnBuffer>(core_, std::move(samples)); });
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
  }

  // The copy shares the samples, so data written through one is heard in both, and takes over
  // volume and frequency. Position, looping and state aren't copied: it starts as a new buffer.
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    auto* source = dynamic_cast<OwnBuffer*>(&original);
    if (source == nullptr) return kErrInvalidParam;
    try {
      const Result made = adopt(out, [&] { return std::make_unique<OwnBuffer>(core_, source->samples()); });
      if (made != kOk) return made;
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    (*out)->setVolume(source->volume());
    (*out)->setFrequency(source->frequency());
    return kOk;
  }

 private:
  // Past the renderer's sources a buffer fails as a device out of memory does.
  template <typename Make>
  Result adopt(BufferPtr* out, Make make) {
    {
      // The place is counted before the buffer is made, in a lock of its own, and given back if
      // making it throws. From then on ~OwnBuffer gives it back.
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (core_->sources >= kVoicesMost) return kErrOutOfMemory;
      ++core_->sources;
    }
    try {
      *out = make();
    } catch (...) {
      std::lock_guard<std::mutex> lock(core_->mutex);
      --core_->sources;
      throw;
    }
    return kOk;
  }

  std::shared_ptr<MixerCore> core_;
};

}  // namespace

std::unique_ptr<OwnMixer> OwnMixer::open(int rate, Result* error, const std::string& resampler) {
  auto fail = [error](Result why) -> std::unique_ptr<OwnMixer> {
    if (error) *error = why;
    return nullptr;
  };
  if (rate < 8000 || rate > 192000) return fail(kErrInvalidParam);
  auto core = std::make_shared<MixerCore>();
  core->rate = rate;
  const std::string& name = resampler.empty() ? kResamplerNames.back() : resampler;
  const auto known = std::find(kResamplerNames.begin(), kResamplerNames.end(), name);
  if (known == kResamplerNames.end()) return fail(kErrInvalidParam);
  core->resampler = static_cast<Resampler>(known - kResamplerNames.begin());
  core->resamplerName = name;
  // A centred mono voice sounds on each channel at the panning's gain.
  const float centre = panGains(pairAzimuth(0.0f, 3.0f))[0];
  // About 1 / 0.596 = 1.68, which undoes the panning, so a mono sound at full volume has gain 1 on
  // each side. Set before any buffer exists, since their constructor reads it.
  core->monoGain = 1.0f / centre;
  if (error) *error = kOk;
  return std::unique_ptr<OwnMixer>(new OwnMixer(std::move(core)));
}

OwnMixer::OwnMixer(std::shared_ptr<MixerCore> core) : core_(std::move(core)) {}

OwnMixer::~OwnMixer() = default;

DeviceFactory OwnMixer::factory() {
  // The factory holds the core, not this, so devices and buffers may outlive the OwnMixer.
  std::shared_ptr<MixerCore> core = core_;
  return [core](DevicePtr* out) -> Result {
    *out = std::make_unique<OwnDevice>(core);
    return kOk;
  };
}

void OwnMixer::render(float* out, std::size_t frames) { core_->render(out, frames); }

int OwnMixer::rate() const { return core_->rate; }

const std::string& OwnMixer::resampler() const { return core_->resamplerName; }

float OwnMixer::monoGain() const { return core_->monoGain; }

}  // namespace kosound::mixer
