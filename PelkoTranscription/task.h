// Background tasks that can be cancelled from another thread.
//
//   auto task = Task::spawn([](std::stop_token stop) {
//     while (sleepFor(stop, 1s)) work();   // the sleep ends early on cancel
//   });
//   task->cancel();   // cooperative: the body sees stop.stop_requested()
//   task->wait();     // until the body has returned
//
// A handle may be shared and used from any thread. Dropping the last handle
// cancels the task and waits for it, except on the task's own thread, where
// the thread is left to end by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace pelko::transcription {

class Task {
 public:
  static std::shared_ptr<Task> spawn(std::function<void(std::stop_token)> body);
  // As spawn, but null instead of an exception when no thread can be made.
  // `purpose` names the task for failSpawnsForTesting.
  static std::shared_ptr<Task> trySpawn(std::function<void(std::stop_token)> body,
                                        std::string_view purpose = {});
  // Makes every trySpawn whose purpose `fails` answers true fail as if no
  // thread could be created; an empty function ends that. For tests.
  static void failSpawnsForTesting(std::function<bool(std::string_view purpose)> fails);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  void cancel();
  bool isCancelled() const;
  // Blocks until the body has returned and released what it captured.
  void wait();
  // Waits at most `timeout`; true when the body has returned.
  bool waitFor(std::chrono::steady_clock::duration timeout);
  bool isDone() const;

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  Task() = default;

  std::shared_ptr<Done> done_ = std::make_shared<Done>();
  std::jthread thread_;
};

// Sleeps for `duration` on the boot-time clock, which keeps counting while
// the computer is suspended. Returns true after the full duration, false as
// soon as `stop` is requested (at once if it already was).
bool sleepFor(std::stop_token stop, std::chrono::nanoseconds duration);

}  // namespace pelko::transcription
