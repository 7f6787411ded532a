// The output stage of a Linux player's device, for a render made on the
// tools' own mixer: OpenAL Soft 1.19's output limiter, as the library runs
// it on a stereo float device (a limiter at full scale with an automatic
// knee, attack, release, make-up gain and declipping, 1 ms of look-ahead and
// 2 ms of peak hold), on the mix as it comes. Gives each output frame where
// its mix frame was, once lag() frames after it have come; feed lag() frames
// more at the end.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kosound::mixer {

struct Limiter;

class OwnOutputStage {
 public:
  explicit OwnOutputStage(int rate);
  ~OwnOutputStage();

  std::size_t lag() const;
  // Takes frames stereo frames of the mix; appends to out the limited output
  // of the earliest mix frames it had not given yet.
  void process(const float* mix, std::size_t frames, std::vector<float>& out);

 private:
  std::unique_ptr<Limiter> limiter_;
  std::size_t skipped_ = 0;  // of the look-ahead's first output frames, which come before the mix's first
};

}  // namespace kosound::mixer
