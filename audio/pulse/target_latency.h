// How far ahead the stream plays: its target latency, grown when the stream
// runs dry and given back, a step at a time, once it has played steadily.
//
// A dry spell grows the target by half (once for the several the server
// reports of one hiccup). A stream that then plays a hold's time without
// running dry steps back down by a third, until it is at its least again:
// a single late timer no longer keeps the stream behind for the rest of the
// flight. The hold doubles each time the stream runs dry soon after a step
// down, so that a machine that cannot keep the smaller target does not swing
// between the two. [render thread]
#pragma once

#include <chrono>
#include <cstddef>

namespace kosound {

class TargetLatency {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;
  // Reports of one hiccup, grown for once.
  static constexpr Ms kGrowthInterval{200};
  // How long it plays steadily before a step down, at first, and at most.
  static constexpr Ms kFirstHold{20000};
  static constexpr Ms kLongestHold{320000};

  TargetLatency(Ms least, Ms most, Clock::time_point start);

  Ms target() const { return target_; }
  Ms hold() const { return hold_; }
  // It ran dry at now: whether that is a dry spell of its own (not one more
  // report of the last), for which the target grows, up to its most.
  bool ranDry(Clock::time_point now);
  // A turn of the stream at now: whether the target stepped down.
  bool played(Clock::time_point now);

 private:
  Ms least_, most_, target_;
  Ms hold_ = kFirstHold;
  Clock::time_point grown_{}, steadySince_, steppedDown_{};
  bool haveGrown_ = false, haveStepped_ = false;
};

// How much of the buffer a server granted the stream keeps filled, in bytes:
// the target's worth (never less than the server waits for before it
// plays), in whole requests of the server's where it granted more than
// that. pipewire-pulse grants three of its graph's quanta at least and
// plays a quantum of silence where less than a quantum waits at a turn of
// its graph: 10 ms (480 frames) left 224 frames after a turn, and an answer
// late by the rest of that quantum played silence; two quanta (512 frames)
// outlast one whole late turn, at 0.7 ms more. The whole grant at most.
std::size_t bytesKept(std::size_t target, std::size_t prebuf, std::size_t granted, std::size_t request);

}  // namespace kosound
