// What a listener hears of a tone: the frequencies of a steady stretch of sound
// (a Blackman window, an FFT), the tone's own bins against everything else.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace kosound::testing {

// The largest power of two not above n.
inline std::size_t powerOfTwoBelow(std::size_t n) {
  std::size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

// The power |X[k]|^2 of each frequency bin, k = 0..n/2, of x[from, from + n) under a Blackman
// window; n a power of two.
inline std::vector<double> binPowers(const std::vector<float>& x, std::size_t from, std::size_t n) {
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2.0 * t);
    a[i] = w * static_cast<double>(x[from + i]);
  }
  // Iterative radix-2 FFT.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  std::vector<double> power(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) power[k] = std::norm(a[k]);
  return power;
}

struct ToneQuality {
  double toneHz = 0.0;        // where the tone's peak is
  double toneToRestDb = 0;    // the tone's power against everything else's
  double worstOtherHz = 0.0;  // the largest other component
  double worstOtherDb = 0;    // its level against the tone's peak bin
};

// The tone is the strongest bin within search Hz of expectedHz and the bins
// within halfWidthHz of it (the Blackman main lobe is 3 bins either side);
// everything else is every other bin, DC included.
inline ToneQuality toneQuality(const std::vector<float>& x, double rate, std::size_t from, std::size_t n,
                               double expectedHz, double searchHz = 20.0, double halfWidthHz = 12.0) {
  const std::vector<double> p = binPowers(x, from, n);
  const double binHz = rate / static_cast<double>(n);
  const auto binOf = [&](double hz) {
    const double b = std::round(hz / binHz);
    return static_cast<std::size_t>(std::fmin(std::fmax(b, 0.0), static_cast<double>(p.size() - 1)));
  };
  std::size_t peak = binOf(expectedHz);
  for (std::size_t k = binOf(expectedHz - searchHz); k <= binOf(expectedHz + searchHz); ++k)
    if (p[k] > p[peak]) peak = k;
  const std::size_t half = static_cast<std::size_t>(std::ceil(halfWidthHz / binHz));
  const std::size_t lo = peak > half ? peak - half : 0, hi = std::min(p.size() - 1, peak + half);
  double tone = 0.0, rest = 0.0, worst = 0.0;
  std::size_t worstBin = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (k >= lo && k <= hi) {
      tone += p[k];
    } else {
      rest += p[k];
      if (p[k] > worst) worst = p[k], worstBin = k;
    }
  }
  ToneQuality q;
  q.toneHz = static_cast<double>(peak) * binHz;
  q.toneToRestDb = 10.0 * std::log10(tone / std::fmax(rest, 1e-300));
  q.worstOtherHz = static_cast<double>(worstBin) * binHz;
  q.worstOtherDb = 10.0 * std::log10(std::fmax(worst, 1e-300) / p[peak]);
  return q;
}

}  // namespace kosound::testing
