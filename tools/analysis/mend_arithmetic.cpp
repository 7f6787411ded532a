// The arithmetic of a mend (see the header).
#include "tools/analysis/mend_arithmetic.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/regular_file.h"

namespace kosound::analysis {

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// The bytes are written one by one, low byte first, as RIFF wants them whatever the host's own
// order: 0x1234 becomes 0x34, 0x12. Bits above the 16th are dropped.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// One sample in the format's bytes, the exact inverse of the reader's scale
// (x / 128 at 8 bits, x / 32768 at 16): a sample no step touched is written
// back as it was. Returns whether it was held at full scale.
bool encode(double v, unsigned width, bool isFloat, std::uint8_t* out) {
  // Float samples are neither rounded nor limited, so a value above 1.0 is kept and a float file
  // adds nothing to the held count.
  if (isFloat) {
    const auto f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
    return false;
  }
  const double scale = width == 1 ? 128.0 : 32768.0;
  // The integer range is one step shorter on the positive side: at 16 bits, 1.0 scales to 32768
  // and is held at 32767, while -1.0 fits as -32768 and is not counted.
  const double lowest = -scale, highest = scale - 1;
  double x = std::nearbyint(v * scale);
  const bool held = x < lowest || x > highest;
  x = std::min(highest, std::max(lowest, x));
  if (width == 1)
    out[0] = static_cast<std::uint8_t>(static_cast<int>(x) + 128);
  else
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(x)));
  return held;
}

}  // namespace

std::vector<double> channelMeans(const SampleView& s, std::size_t fromFrame) {
  std::vector<double> means(s.channels(), 0.0);
  // Leaving here also keeps the unsigned subtraction below from wrapping and the division from
  // meeting zero.
  if (s.frames() <= fromFrame) return means;
  for (std::size_t i = fromFrame * s.channels(); i < s.samples(); ++i) means[i % s.channels()] += s.at(i);
  for (double& m : means) m /= static_cast<double>(s.frames() - fromFrame);
  return means;
}

double fadeInWeight(std::size_t i, std::size_t frames) {
  // With a fade of 0 frames this returns 1 for every i, so the division below is not reached. A
  // fade of 4 gives 0, 0.146, 0.5, 0.854, then 1.
  if (i >= frames) return 1.0;
  return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(frames));
}
namespace {
// sin and cos of the fade's angle, normalised so that the pair keeps the
// level of two sounds of that correlation: at 1, (s + c) = sqrt(1 + sin 2x).
double lawNorm(double x, double correlation) {
  // A negative correlation counts as 0, which keeps the root at 1 or more over the fade. Halfway,
  // sine and cosine are both 0.707: at correlation 1 the norm is 1.414 and each weight 0.5, at 0
  // each stays 0.707.
  return std::sqrt(1.0 + std::clamp(correlation, 0.0, 1.0) * std::sin(2.0 * x));
}
double fadeAngle(std::size_t i, std::size_t frames) {
  // The half frame makes the two weights mirror each other: a fade of 2 has angles of 22.5 and
  // 67.5 degrees. The frames must not be 0.
  return 0.5 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(frames);
}
}  // namespace

double crossFadeHeadWeight(std::size_t i, std::size_t frames, double correlation) {
  const double x = fadeAngle(i, frames);
  return std::sin(x) / lawNorm(x, correlation);
}
double crossFadeTailWeight(std::size_t i, std::size_t frames, double correlation) {
  const double x = fadeAngle(i, frames);
  return std::cos(x) / lawNorm(x, correlation);
}

// Fits the steps to the input, each limit resting on the one before: 1000 frames with a trim of
// 100 and a cross-fade of 600 keep 900, cut the fade to 450 and leave 450. The view is held by
// reference and must outlive this object.
MendedSound::MendedSound(const SampleView& in, const MendSteps& steps) : in_(in), steps_(steps) {
  const std::size_t all = in.frames();
  // At least one frame of a sound that has any survives the trim, and the subtractions below
  // cannot wrap.
  steps_.trimFrames = std::min(steps_.trimFrames, all > 0 ? all - 1 : 0);
  const std::size_t kept =
      steps_.keepFrames > 0 ? std::min(all - steps_.trimFrames, steps_.keepFrames) : all - steps_.trimFrames;
  // Half at most, so that the tail starts at or after the end of the head it is played over.
  steps_.crossFadeFrames = std::min(steps_.crossFadeFrames, kept / 2);
  frames_ = kept - steps_.crossFadeFrames;
  // Must come before the first call of base(), which reads an offset for every channel.
  steps_.dc.resize(in.channels(), 0.0);
  steps_.fadeOutFrames = std::min(steps_.fadeOutFrames, frames_);
  // The tail's and the head's correlation over the fade, every channel.
  double both = 0.0, head = 0.0, tail = 0.0;
  for (std::size_t i = 0; i < steps_.crossFadeFrames; ++i)
    for (unsigned c = 0; c < in.channels(); ++c) {
      // Read through base(), not at(), which itself needs the correlation being worked out here.
      const double h = base(i, c), t = base(frames_ + i, c);
      both += h * t;
      head += h * h;
      tail += t * t;
    }
  // A silent head or tail, or two that move against each other, give 0 and so the equal-power
  // weights.
  correlation_ = head > 0 && tail > 0 ? std::clamp(both / std::sqrt(head * tail), 0.0, 1.0) : 0.0;
}

double MendedSound::base(std::size_t frame, unsigned channel) const {
  // The offset goes before the gain, so it is given in the input's own scale.
  return (in_.at((steps_.trimFrames + frame) * in_.channels() + channel) - steps_.dc[channel]) * steps_.gain;
}

// The loop's tail (the frames past the new end) played over its head, which
// rises as the tail falls: the new last frame runs on into the tail's first,
// so the seam is the sound's own motion.
double MendedSound::at(std::size_t i, unsigned c) const {
  // With 900 frames kept and a fade of 100, the sound ends at frame 799 and its frame 0 is nearly
  // all frame 800, the one that followed.
  const std::size_t fade = steps_.crossFadeFrames;
  double v = i < fade ? base(i, c) * crossFadeHeadWeight(i, fade, correlation_) +
                            base(frames_ + i, c) * crossFadeTailWeight(i, fade, correlation_)
                      : base(i, c);
  if (i < steps_.fadeInFrames) v *= fadeInWeight(i, steps_.fadeInFrames);
  // The fade-in's curve read backwards: the last frame has index 0 and falls to silence. Where
  // both fades cover a frame, their weights multiply.
  if (i + steps_.fadeOutFrames >= frames_) v *= fadeInWeight(frames_ - 1 - i, steps_.fadeOutFrames);
  return v;
}

// Taken before any rounding or limiting, so it can exceed 1. Nothing is cached: each call works
// out every sample again.
double MendedSound::peak() const {
  double peak = 0.0;
  for (std::size_t i = 0; i < frames_; ++i)
    for (unsigned c = 0; c < channels(); ++c) peak = std::max(peak, std::fabs(at(i, c)));
  return peak;
}

long encodeMendedWave(const WaveFormat& format, const MendedSound& sound, std::vector<std::uint8_t>& out) {
  const bool isFloat = format.formatTag == kFormatIeeeFloat;
  const unsigned width = format.bitsPerSample / 8;
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(sound.frames()) * sound.channels() * width;
  out.assign(44 + dataBytes, 0);
  std::uint8_t* header = out.data();
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 + data - 8.
  put32(header + 4, static_cast<std::uint32_t>(36 + dataBytes));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, isFloat ? kFormatIeeeFloat : kFormatPcm);
  put16(header + 22, static_cast<std::uint16_t>(sound.channels()));
  put32(header + 24, format.samplesPerSec);
  put32(header + 28, format.samplesPerSec * sound.channels() * width);
  put16(header + 32, static_cast<std::uint16_t>(sound.channels() * width));
  put16(header + 34, static_cast<std::uint16_t>(width * 8));
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, static_cast<std::uint32_t>(dataBytes));
  long held = 0;
  std::uint8_t* at = out.data() + 44;
  for (std::size_t i = 0; i < sound.frames(); ++i)
    for (unsigned c = 0; c < sound.channels(); ++c, at += width)
      held += encode(sound.at(i, c), width, isFloat, at) ? 1 : 0;
  return held;
}

long writeMendedWave(const std::string& path, const WaveFormat& format, const MendedSound& sound, std::string& reason) {
  std::vector<std::uint8_t> bytes;
  const long held = encodeMendedWave(format, sound, bytes);
  const std::string partial = path + ".mending";
  std::error_code error;
  // A leftover under this name is removed first, so that a new file is opened and not whatever
  // stood there, such as a link.
  fs::remove(partial, error);
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) {
    reason = partial + ": " + std::strerror(errno);
    return -1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The flush is called before ok is looked at, so it runs even after a short write; the close
  // below does the same, and the handle is not leaked.
  ok = std::fflush(file) == 0 && ok;
  // Saved now, since the close and the removal may overwrite errno before the reason is put
  // together.
  const int writeError = errno;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || !platform::replaceFile(partial.c_str(), path.c_str())) {
    reason = ok ? "cannot move " + partial + " into place" : partial + ": " + std::strerror(writeError);
    fs::remove(partial, error);
    return -1;
  }
  return held;
}

}  // namespace kosound::analysis
