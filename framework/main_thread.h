// The main thread as other threads see it: run a task there later, or run it
// there and wait for it.
//
//   MainThread loop([](std::function<void()> task) { /* queue on the event loop */ });
//   loop.post([] { ... });                        // any thread; false once stopping
//   Result<> r = loop.run_and_wait([&] { ... });  // any thread; at once on the main thread
//   loop.stop();                                  // the event loop is leaving
//
// The main thread is the thread that made the object. A waiter whose task has
// not run when the loop stops gets an error at once, and nothing it waits on
// is freed under it: keep the MainThread in a shared_ptr and let each waiter
// hold its own reference.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/result.h"

namespace framework {

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  // Schedules a task on the event loop; called from any thread. The task
  // must run on the main thread, or be dropped if the loop never runs again.
  using Poster = std::function<void(std::function<void()> task)>;

  explicit MainThread(Poster poster);

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // Queues `task` for the main thread. False (and the task dropped) once the
  // loop is stopping.
  bool post(std::function<void()> task);

  // Runs `task` on the main thread and waits until it has run. On the main
  // thread it runs at once. Fails at once while the loop is stopping or after
  // it has stopped, and wakes with an error when the loop stops before the
  // task ran.
  Result<> run_and_wait(std::function<void()> task);

  // The event loop is leaving: later posts and waits fail, and every waiter
  // whose task has not started wakes with an error.
  void stop();
  bool stopping() const;

 private:
  struct Wait;

  Poster poster_;
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
};

}  // namespace framework
