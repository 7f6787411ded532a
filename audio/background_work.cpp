// BackgroundWork on std::thread (every platform but Windows, whose thread must
// hold the module: audio/directsound/background_work_win.cpp).
#include "audio/background_work.h"

#ifndef _WIN32
#include <system_error>
#include <thread>

namespace kosound {

struct BackgroundWork::Thread {
  std::thread thread;
};

void BackgroundWork::run(BackgroundWork* self) {
  self->work_();
  self->done_.store(true, std::memory_order_release);
}

BackgroundWork::BackgroundWork(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = std::make_unique<Thread>();
    thread_->thread = std::thread(&BackgroundWork::run, this);
  } catch (const std::system_error&) {
    thread_.reset();
    run(this);
  }
}

BackgroundWork::~BackgroundWork() {
  if (thread_ && thread_->thread.joinable()) thread_->thread.join();
}

}  // namespace kosound
#endif
