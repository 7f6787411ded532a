// The stream's target latency (see the header).
#include "audio/pulse/target_latency.h"

#include <algorithm>

namespace kosound {

TargetLatency::TargetLatency(Ms least, Ms most, Clock::time_point start)
    : least_(least), most_(std::max(least, most)), target_(least), steadySince_(start) {}

bool TargetLatency::ranDry(Clock::time_point now) {
  if (haveGrown_ && now - grown_ < kGrowthInterval) return false;
  // Dry within a hold of a step down: that step was too far for now.
  if (haveStepped_ && now - steppedDown_ < hold_) hold_ = std::min(kLongestHold, hold_ * 2);
  haveGrown_ = true;
  grown_ = now;
  steadySince_ = now;
  target_ = std::min(most_, target_ * 3 / 2 + Ms(1));
  return true;
}

bool TargetLatency::played(Clock::time_point now) {
  if (target_ <= least_ || now - steadySince_ < hold_) return false;
  target_ = std::max(least_, target_ * 2 / 3);
  haveStepped_ = true;
  steppedDown_ = now;
  steadySince_ = now;
  return true;
}

std::size_t bytesKept(std::size_t target, std::size_t prebuf, std::size_t granted, std::size_t request) {
  std::size_t kept = std::max(target, prebuf);
  if (request > 0 && granted > kept) kept = (kept + request - 1) / request * request;
  return std::min(kept, granted);
}

}  // namespace kosound
