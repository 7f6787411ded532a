// When the next opening of a lost device is due: at once, then after 0.1,
// 0.2, 0.4 and 0.8 s, then every second, for as long as it stays away.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kosound::recovery {

class Backoff {
 public:
  static constexpr std::uint32_t kFirstDelayMs = 100;
  static constexpr std::uint32_t kLongestDelayMs = 1000;

  // The device just went: the first opening is due now.
  void reset(std::uint32_t tick) {
    delay_ = 0;
    next_ = tick;
  }
  // An opening failed at tick: the next waits longer.
  void failed(std::uint32_t tick) {
    delay_ = delay_ == 0 ? kFirstDelayMs : std::min(delay_ * 2, kLongestDelayMs);
    next_ = tick + delay_;
  }
  // Ticks wrap after 2^32 ms: compared as a signed distance.
  bool due(std::uint32_t tick) const { return static_cast<std::int32_t>(tick - next_) >= 0; }

 private:
  std::uint32_t delay_ = 0;
  std::uint32_t next_ = 0;
};

}  // namespace kosound::recovery
