// The jet power history: a first-in first-out list of doubles, oldest first,
// kept in a ring so that appending and dropping the oldest value allocate
// nothing once the ring has grown to the length in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kosound {

class PowerHistory {
 public:
  // The most values the history ever holds, whatever the configured length.
  static constexpr std::size_t kMaxValues = 65536;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Appends at the newest end. The caller keeps size() <= kMaxValues by
  // dropping the oldest value first.
  void append(double value) {
    if (count_ == ring_.size()) grow();
    ring_[(head_ + count_) % ring_.size()] = value;
    ++count_;
  }

  void removeOldest() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }

  // The i-th value, 0 the oldest.
  double at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  // Mean of the values, summed from the oldest to the newest.
  double mean() const {
    double sum = 0.0;
    const std::size_t n = ring_.size();
    std::size_t index = head_;
    for (std::size_t i = 0; i < count_; ++i) {
      sum += ring_[index];
      if (++index == n) index = 0;
    }
    return sum / static_cast<double>(count_);
  }

 private:
  void grow() {
    std::size_t capacity = ring_.empty() ? 128 : ring_.size() * 2;
    if (capacity > kMaxValues) capacity = kMaxValues;
    std::vector<double> next(capacity);
    for (std::size_t i = 0; i < count_; ++i) next[i] = at(i);
    ring_.swap(next);
    head_ = 0;
  }

  std::vector<double> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kosound
