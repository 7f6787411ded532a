// The sinc filters computed in double precision, kept in single, once.
#include "tools/mixer/bsinc_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kosound::mixer {

namespace {

// Builds the coefficient tables the band-limited resampler reads, one for 24 points and one for
// 12. Each is made on the first call of its accessor: generate lays out windowed sincs for every
// scale and phase in equal rows of doubles, takes the differences between neighbouring rows, then
// packs the used points as floats. The layout it packs is the one prepareBsinc and bsincAt index
// in own_mixer.cpp, so the two have to change together.
constexpr double kPi = 3.14159265358979323846;
constexpr int kPointsMost = 48;  // 24 points, doubled when the voice is sped up an octave

double sinc(double x) { return std::fabs(x) < 1e-15 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
  // Each term is the last one times (half / i) squared; the loop ends when a term is too small to
  // change the sum, so x = 0 gives 1 after one pass.
  double term = 1.0, sum = 1.0, last = 0.0;
  const double half = x / 2.0;
  int i = 1;
  do {
    const double y = half / i;
    ++i;
    last = sum;
    term *= y * y;
    sum += term;
  } while (sum != last);
  return sum;
}

// k in -1..1; beta is twice the window's alpha.
double kaiser(double beta, double k) {
  if (!(k >= -1.0 && k <= 1.0)) return 0.0;
  return besselI0(beta * std::sqrt(1.0 - k * k)) / besselI0(beta);
}

// The window's transition width (normalised frequency) for a rejection in dB.
double kaiserWidth(double rejection, int order) {
  const double tau = 2.0 * kPi;
  if (rejection > 21.0) return (rejection - 7.95) / (order * 2.285 * tau);
  return 5.79 / (order * tau);
}

// At 60 dB this gives about 5.65, at 40 dB about 3.40.
double kaiserBeta(double rejection) {
  if (rejection > 50.0) return 0.1102 * (rejection - 8.7);
  if (rejection >= 21.0) return 0.5842 * std::pow(rejection - 21.0, 0.4) + 0.07886 * (rejection - 21.0);
  return 0.0;
}

BsincTable generate(double rejection, int order) {
  using Points = std::vector<double>;  // kPointsMost a phase
  const int pointsLeast = order + 1;
  const double width = kaiserWidth(rejection, order);
  const double beta = kaiserBeta(rejection);
  const double scaleBase = width / 2.0;
  const double scaleRange = 1.0 - scaleBase;
  auto at = [](int phases, int scale, int phase, int point) {
    return (static_cast<std::size_t>(scale) * phases + phase) * kPointsMost + point;
  };
  // One phase more than the table keeps: row 16 is the filter a whole sample on, which phase 15
  // needs for its delta.
  Points filter(static_cast<std::size_t>(kBsincScales) * (kBsincPhases + 1) * kPointsMost, 0.0);
  Points phaseDelta(filter.size(), 0.0);
  Points scaleDelta(static_cast<std::size_t>(kBsincScales) * kBsincPhases * kPointsMost, 0.0);
  Points bothDelta(scaleDelta.size(), 0.0);
  int points[kBsincScales];
  double half[kBsincScales];
  for (int s = 0; s < kBsincScales; ++s) {
    const double scale = scaleBase + scaleRange * s / (kBsincScales - 1);
    // The lower the scale, the wider the filter, up to twice the least: order 23 gives half = 24
    // (48 points) at scale 0 and 12 (24 points) at scale 15.
    half[s] = std::min(std::floor(pointsLeast / (2.0 * scale)), static_cast<double>(pointsLeast));
    points[s] = 2 * static_cast<int>(half[s]);
  }
  for (int s = 0; s < kBsincScales; ++s) {
    const int m = points[s];
    // Centres the points in the row, so that filters of different widths line up point for point
    // when they are subtracted.
    const int o = pointsLeast - m / 2;
    const int l = m / 2 - 1;
    const double scale = scaleBase + scaleRange * s / (kBsincScales - 1);
    const double cutoff = 0.5 * scale - scaleBase * std::max(0.5, scale);
    for (int p = 0; p <= kBsincPhases; ++p) {
      const double phase = l + static_cast<double>(p) / kBsincPhases;
      for (int i = 0; i < m; ++i) {
        const double x = i - phase;
        filter[at(kBsincPhases + 1, s, p, o + i)] = kaiser(beta, x / half[s]) * 2.0 * cutoff * sinc(2.0 * cutoff * x);
      }
    }
  }
  for (int s = 0; s < kBsincScales; ++s) {
    const int m = points[s];
    const int o = pointsLeast - m / 2;
    for (int p = 0; p < kBsincPhases; ++p)
      for (int i = 0; i < m; ++i) {
        const std::size_t here = at(kBsincPhases + 1, s, p, o + i);
        phaseDelta[here] = filter[at(kBsincPhases + 1, s, p + 1, o + i)] - filter[here];
        // The next scale has no more points than this one and reads as zero beyond them, so m
        // covers both. The last scale keeps deltas of zero.
        if (s + 1 < kBsincScales)
          scaleDelta[at(kBsincPhases, s, p, o + i)] = filter[at(kBsincPhases + 1, s + 1, p, o + i)] - filter[here];
      }
  }
  for (int s = 0; s + 1 < kBsincScales; ++s) {
    const int m = points[s];
    const int o = pointsLeast - m / 2;
    for (int p = 0; p < kBsincPhases; ++p)
      for (int i = 0; i < m; ++i)
        bothDelta[at(kBsincPhases, s, p, o + i)] =
            phaseDelta[at(kBsincPhases + 1, s + 1, p, o + i)] - phaseDelta[at(kBsincPhases + 1, s, p, o + i)];
  }

  BsincTable t;
  // The table holds single precision, as the library's generated source
  // does (nine decimals, read back as floats).
  auto single = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9e", v);
    return std::strtof(text, nullptr);
  };
  t.scaleBase = single(scaleBase);
  t.scaleRange = single(1.0 / scaleRange);
  int offset = 0;
  for (int s = 0; s < kBsincScales; ++s) {
    // 26 points become 28, one more on each side, and those read as zero from the rows.
    const int m = (points[s] + 3) & ~3;  // a multiple of 4, for the SIMD mixers
    const int o = pointsLeast - m / 2;
    t.m[s] = m;
    t.filterOffset[s] = offset;
    offset += 4 * kBsincPhases * m;
    for (int p = 0; p < kBsincPhases; ++p) {
      for (int i = 0; i < m; ++i) t.table.push_back(single(filter[at(kBsincPhases + 1, s, p, o + i)]));
      for (int i = 0; i < m; ++i) t.table.push_back(single(scaleDelta[at(kBsincPhases, s, p, o + i)]));
      for (int i = 0; i < m; ++i) t.table.push_back(single(phaseDelta[at(kBsincPhases + 1, s, p, o + i)]));
      for (int i = 0; i < m; ++i) t.table.push_back(single(bothDelta[at(kBsincPhases, s, p, o + i)]));
    }
  }
  return t;
}

}  // namespace

const BsincTable& bsinc24() {
  // Made on the first call and kept until the program ends, since a Bsinc points into it.
  static const BsincTable table = generate(60.0, 23);
  return table;
}

const BsincTable& bsinc12() {
  static const BsincTable table = generate(40.0, 11);
  return table;
}

}  // namespace kosound::mixer
