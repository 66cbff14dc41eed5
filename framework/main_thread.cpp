#include "framework/main_thread.h"

#include <utility>

namespace framework {

namespace {
constexpr const char* kStopped = "the application is quitting";
}

// One waiter's task: it runs at most once, and only while the waiter still
// waits (a waiter released by stop() leaves the task unrun).
struct MainThread::Wait {
  enum class State { Queued, Running, Done, Abandoned };
  State state = State::Queued;
};

MainThread::MainThread(Poster poster)
    : poster_(std::move(poster)), main_(std::this_thread::get_id()) {}

bool MainThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  poster_(std::move(task));
  return true;
}

Result<> MainThread::run_and_wait(std::function<void()> task) {
  if (on_main_thread()) {
    if (stopping()) return Error{kStopped};
    task();
    return {};
  }
  auto wait = std::make_shared<Wait>();
  // The queued task keeps this object alive: it may run after the waiter has
  // been released by stop().
  std::shared_ptr<MainThread> self = shared_from_this();
  bool queued = post([self, wait, task = std::move(task)] {
    {
      std::lock_guard lock(self->mutex_);
      if (wait->state != Wait::State::Queued) return;
      wait->state = Wait::State::Running;
    }
    task();
    {
      std::lock_guard lock(self->mutex_);
      wait->state = Wait::State::Done;
    }
    self->woken_.notify_all();
  });
  if (!queued) return Error{kStopped};
  std::unique_lock lock(mutex_);
  // A task that has started runs to its end even when the loop stops
  // meanwhile: the caller's captures stay in use until then.
  woken_.wait(lock, [&] {
    return wait->state == Wait::State::Done || (stopping_ && wait->state == Wait::State::Queued);
  });
  if (wait->state == Wait::State::Done) return {};
  wait->state = Wait::State::Abandoned;
  return Error{kStopped};
}

void MainThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
}

bool MainThread::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace framework
