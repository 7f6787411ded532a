// The limiter: a feed-forward compressor in the log domain, its side chain
// the channels' linked peak, held, with the crest factor setting its attack
// and release.
#include "tools/mixer/output_stage.h"

#include <algorithm>
#include <cmath>

namespace kosound::mixer {

namespace {

// Limits a stereo mix to hold its peaks to full scale. process cuts the input into blocks, copies
// each into the limiter's two channel buffers and has apply work on them in place; apply measures
// the peaks, turns them into a gain for each frame and multiplies the delayed signal by it. The
// detectors, rings and indices live in Limiter and carry over from one block to the next, so one
// stage serves one continuous stream, fed in order.
constexpr int kBlock = 2048;            // the most frames one update limits
// The rings are powers of two, so that a mask wraps an index, a negative one too. The side chain
// has room for a full block and the longest look-ahead.
constexpr int kSideMask = 2 * kBlock - 1;
constexpr int kHoldMask = kBlock - 1;

float minf(float a, float b) { return a > b ? b : a; }
float maxf(float a, float b) { return a > b ? a : b; }
float clampf(float v, float lo, float hi) { return minf(hi, maxf(lo, v)); }
float lerp(float a, float b, float mu) { return a + (b - a) * mu; }

}  // namespace

struct Limiter {
  int lookAhead = 0;
  float threshold = 0.0f;  // log of full scale
  float slope = -1.0f;
  float attack = 0.0f, release = 0.0f;  // frames
  float crestCoeff = 0.0f, gainEstimate = 0.0f, adaptCoeff = 0.0f;
  float postGain = 0.0f;
  std::vector<float> sideChain = std::vector<float>(2 * kBlock, 0.0f);
  std::vector<float> crest = std::vector<float>(kBlock, 0.0f);
  float lastPeakSq = 0.0f, lastRmsSq = 0.0f;
  float lastRelease = 0.0f, lastAttack = 0.0f, lastGainDev = 0.0f;
  int sideIndex = 0;
  // The sliding maximum of the peak hold: descending maxima, each with when it expires.
  std::vector<float> holdValues = std::vector<float>(kBlock, 0.0f);
  std::vector<int> holdExpiries = std::vector<int>(kBlock, 0);
  int holdLength = 0, holdLower = 0, holdUpper = 0;
  std::vector<float> delay[2] = {std::vector<float>(kBlock, 0.0f), std::vector<float>(kBlock, 0.0f)};
  int delayIndex = 0;
  float buffer[2][kBlock] = {};

  explicit Limiter(int rate) {
    const float r = static_cast<float>(rate);
    // At 44100 Hz the look-ahead is 44 frames and the hold 88.
    lookAhead = static_cast<int>(clampf(std::round(0.001f * r), 0.0f, static_cast<float>(kBlock)));
    holdLength = static_cast<int>(clampf(std::round(0.002f * r), 0.0f, static_cast<float>(kBlock)));
    threshold = std::log10(1.0f) * 20.0f * std::log(10.0f) / 20.0f;
    postGain = 0.0f * std::log(10.0f) / 20.0f;
    attack = maxf(1.0f, 0.020f * r);
    release = maxf(1.0f, 0.200f * r);
    slope = -1.0f;
    holdValues[0] = -INFINITY;
    holdExpiries[0] = holdLength;
    crestCoeff = std::exp(-1.0f / (0.200f * r));
    gainEstimate = threshold * -0.5f * slope;
    adaptCoeff = std::exp(-1.0f / (2.0f * r));
  }

  // Returns the largest value of the last holdLength frames. holdUpper marks the largest,
  // holdLower the newest; a new value drops the ones it reaches, since they can't be the maximum
  // again. After -1 and -3, an input of -2 removes -3 and leaves -1, -2.
  float hold(int i, float in) {
    if (i >= holdExpiries[static_cast<std::size_t>(holdUpper)]) holdUpper = (holdUpper + 1) & kHoldMask;
    if (in >= holdValues[static_cast<std::size_t>(holdUpper)]) {
      holdValues[static_cast<std::size_t>(holdUpper)] = in;
      holdExpiries[static_cast<std::size_t>(holdUpper)] = i + holdLength;
      holdLower = holdUpper;
    } else {
      while (in >= holdValues[static_cast<std::size_t>(holdLower)]) holdLower = (holdLower - 1) & kHoldMask;
      holdLower = (holdLower + 1) & kHoldMask;
      holdValues[static_cast<std::size_t>(holdLower)] = in;
      holdExpiries[static_cast<std::size_t>(holdLower)] = i + holdLength;
    }
    return holdValues[static_cast<std::size_t>(holdUpper)];
  }

  // apply counts frames from 0 in each block, so expiries move back with it: with a hold of 88, a
  // peak at frame 2000 of 2048 has expiry 2088, which becomes 40.
  void shiftHold(int n) {
    int i = holdUpper;
    while (i != holdLower) {
      holdExpiries[static_cast<std::size_t>(i)] -= n;
      i = (i + 1) & kHoldMask;
    }
    holdExpiries[static_cast<std::size_t>(i)] -= n;
  }

  // Limits buffer's first n frames in place (delayed by the look-ahead).
  void apply(int n) {
    const int ahead = sideIndex + lookAhead;
    auto side = [this](int at) -> float& { return sideChain[static_cast<std::size_t>(at & kSideMask)]; };
    // The channels linked: their largest magnitude.
    for (int i = 0; i < n; ++i) side(ahead + i) = 0.0f;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) side(ahead + i) = maxf(side(ahead + i), std::fabs(buffer[c][i]));
    // The crest factor, from a squared peak and a squared RMS detector.
    float peakSq = lastPeakSq, rmsSq = lastRmsSq;
    for (int i = 0; i < n; ++i) {
      const float x = side(ahead + i);
      const float x2 = maxf(0.000001f, x * x);
      peakSq = maxf(x2, lerp(x2, peakSq, crestCoeff));
      rmsSq = lerp(x2, rmsSq, crestCoeff);
      crest[static_cast<std::size_t>(i)] = peakSq / rmsSq;
    }
    lastPeakSq = peakSq;
    lastRmsSq = rmsSq;
    // The peak, in the log domain, held.
    for (int i = 0; i < n; ++i) side(ahead + i) = hold(i, std::log(maxf(0.000001f, side(ahead + i))));
    shiftHold(n);
    // The gain computer with its ballistics and make-up gain.
    float tAttack = attack, tRelease = release - attack;
    float aAttack = std::exp(-1.0f / tAttack), aRelease = std::exp(-1.0f / tRelease);
    float y1 = lastRelease, yL = lastAttack, dev = lastGainDev, post = postGain;
    for (int i = 0; i < n; ++i) {
      const float crestSq = crest[static_cast<std::size_t>(i)];
      float xG = side(sideIndex + lookAhead + i);
      const float over = xG - threshold;
      // A knee of zero never reaches the division below: over is then either at most -halfKnee or
      // not less than halfKnee in size.
      const float knee = maxf(0.0f, 2.5f * (dev + gainEstimate));
      const float halfKnee = 0.5f * knee;
      float yG;
      if (over <= -halfKnee)
        yG = 0.0f;
      else if (std::fabs(over) < halfKnee)
        yG = (over + halfKnee) * (over + halfKnee) / (2.0f * knee);
      else
        yG = over;
      const float xL = -slope * yG;
      // The more the signal peaks, the shorter the times. A steady sine has a squared crest factor
      // near 2, which leaves the attack at its full 20 ms and the release at 200 ms less the
      // attack.
      tAttack = 2.0f * attack / crestSq;
      aAttack = std::exp(-1.0f / tAttack);
      tRelease = 2.0f * release / crestSq - tAttack;
      aRelease = std::exp(-1.0f / tRelease);
      y1 = maxf(xL, lerp(xL, y1, aRelease));
      yL = lerp(y1, yL, aAttack);
      dev = lerp(-yL - gainEstimate, dev, adaptCoeff);
      // Declipping: a signal past full scale deepens the deviation.
      xG = side(sideIndex + i);
      // post - yL then can't exceed threshold - xG, which brings the held peak to the threshold at
      // most. With xG = 0.7 and yL = 0.2, dev is at least 0.5 and the gain at most exp(-0.7),
      // about 0.5.
      dev = maxf(dev, xG - yL - threshold - gainEstimate);
      post = -(dev + gainEstimate);
      // The log peak is no longer needed at this index, so the gain takes its place; entries
      // further ahead are still peaks.
      side(sideIndex + i) = std::exp(post - yL);
    }
    lastRelease = y1;
    lastAttack = yL;
    lastGainDev = dev;
    // The look-ahead: the signal delayed to meet its gain.
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        const float sig = buffer[c][i];
        // Read before the write, and in one loop: from frame lookAhead on, a block reads back what
        // it stored itself.
        buffer[c][i] = delay[c][static_cast<std::size_t>((delayIndex - lookAhead + i) & kHoldMask)];
        delay[c][static_cast<std::size_t>((delayIndex + i) & kHoldMask)] = sig;
      }
    }
    delayIndex = (delayIndex + n) & kHoldMask;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) buffer[c][i] *= side(sideIndex + i);
    sideIndex = (sideIndex + n) & kSideMask;
  }
};

OwnOutputStage::OwnOutputStage(int rate) : limiter_(std::make_unique<Limiter>(rate)) {}

OwnOutputStage::~OwnOutputStage() = default;

std::size_t OwnOutputStage::lag() const { return static_cast<std::size_t>(limiter_->lookAhead); }

void OwnOutputStage::process(const float* mix, std::size_t frames, std::vector<float>& out) {
  Limiter& l = *limiter_;
  std::size_t done = 0;
  while (done < frames) {
    const int n = static_cast<int>(std::min<std::size_t>(frames - done, kBlock));
    for (int i = 0; i < n; ++i) {
      l.buffer[0][i] = mix[(done + static_cast<std::size_t>(i)) * 2];
      l.buffer[1][i] = mix[(done + static_cast<std::size_t>(i)) * 2 + 1];
    }
    l.apply(n);
    for (int i = 0; i < n; ++i) {
      // The limiter's first lag() frames are the empty delay line; skipped_ keeps the count across
      // calls, however small they are.
      if (skipped_ < lag()) {
        ++skipped_;
        continue;
      }
      out.push_back(l.buffer[0][i]);
      out.push_back(l.buffer[1][i]);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kosound::mixer
