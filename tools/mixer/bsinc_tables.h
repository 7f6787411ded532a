// The band-limited sinc resampler's filters, as OpenAL Soft 1.19 generates
// them at its build: Kaiser-windowed sincs for 16 scales (how far a voice
// is sped up, from 1 to the filter's limit) and 16 phases between two
// samples, each with its deltas to the next scale and phase, so that a
// voice's filter is interpolated between them.
#pragma once

#include <vector>

namespace kosound::mixer {

constexpr int kBsincScales = 16;
constexpr int kBsincPhases = 16;
constexpr int kBsincPhaseBits = 4;

struct BsincTable {
  float scaleBase = 0.0f;   // the lowest scale, of the output rate
  float scaleRange = 0.0f;  // 1 / (1 - scaleBase)
  int m[kBsincScales] = {};              // points a scale's filter has, a multiple of 4
  int filterOffset[kBsincScales] = {};   // where in table a scale's filters start
  // For each scale, each phase: m filter points, m deltas to the next
  // scale, m deltas to the next phase, m deltas of those to the next scale.
  std::vector<float> table;
};

// The 24-point filter (23rd order, 60 dB) and the 12-point one (11th, 40 dB).
const BsincTable& bsinc24();
const BsincTable& bsinc12();

}  // namespace kosound::mixer
