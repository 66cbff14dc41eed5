/*
 * Drives MainThread through a Loop whose queue the test empties by hand on the test thread, which
 * made the Loop and so counts as the main thread. Each test calls run_and_wait from std::async
 * threads, waits until the task is queued, then turns or stops the loop, and checks what the
 * waiter got and whether the task ran.
 */
#include "framework/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

namespace framework {
namespace {

// A main loop the test turns by hand.
class Loop {
 public:
  // The poster is called from waiter threads, so the queue is guarded by mutex_.
  Loop()
      : thread_(std::make_shared<MainThread>([this](std::function<void()> task) {
          std::lock_guard lock(mutex_);
          tasks_.push_back(std::move(task));
        })) {}

  // Runs tasks until the queue is empty, including any queued meanwhile, and returns how many ran.
  // The lock is let go before each task runs, so a task or another thread can post without
  // deadlock.
  size_t turn() {
    size_t ran = 0;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  MainThread& main() { return *thread_; }
  std::shared_ptr<MainThread> shared() { return thread_; }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::shared_ptr<MainThread> thread_;
};

// Tests use this to know a waiter's task is queued, since run_and_wait gives no signal before it
// blocks.
void wait_until(const std::function<bool()>& ready) {
  while (!ready())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(MainThread, RunsAtOnceOnTheMainThread) {
  Loop loop;
  int ran = 0;
  // The test thread made the Loop, so the task runs inline and nothing is queued.
  EXPECT_TRUE(loop.main().run_and_wait([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(loop.queued(), 0u);
}

TEST(MainThread, AnotherThreadWaitsUntilTheMainThreadRanItsTask) {
  Loop loop;
  std::thread::id ran_on;
  auto waiter = std::async(std::launch::async, [&] {
    return loop.main().run_and_wait([&] { ran_on = std::this_thread::get_id(); }).ok();
  });
  wait_until([&] { return loop.queued() == 1; });
  // Still blocked after 20 ms: the waiter cannot return before the loop turns.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  loop.turn();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, AWaiterAtQuitWakesWithAnErrorAndItsTaskNeverRuns) {
  Loop loop;
  std::atomic<bool> ran = false;
  auto waiter = std::async(std::launch::async, [&] {
    auto r = loop.main().run_and_wait([&] { ran = true; });
    return r.ok() ? std::string() : r.error();
  });
  wait_until([&] { return loop.queued() == 1; });
  // The task is still queued, so stop() wakes the waiter with an error and marks the task
  // abandoned.
  loop.main().stop();
  EXPECT_EQ(waiter.get(), "the application is quitting");
  // The loop turning once more (or the process ending) leaves it unrun.
  loop.turn();
  EXPECT_FALSE(ran);
}

TEST(MainThread, AfterQuitEveryWaitFailsAtOnce) {
  Loop loop;
  loop.main().stop();
  int ran = 0;
  // On the main thread the stopping check comes before the task; from another thread post()
  // refuses, so nothing is queued.
  EXPECT_FALSE(loop.main().run_and_wait([&] { ++ran; }));
  auto other =
      std::async(std::launch::async, [&] { return loop.main().run_and_wait([&] { ++ran; }).ok(); });
  EXPECT_FALSE(other.get());
  EXPECT_FALSE(loop.main().post([&] { ++ran; }));
  EXPECT_EQ(loop.queued(), 0u);
  EXPECT_EQ(ran, 0);
}

// A waiter released at quit leaves a task behind in the loop's queue; it may
// run (or be destroyed) after the waiter and even the owner are gone.
TEST(MainThread, ALeftBehindTaskOutlivesItsWaiterSafely) {
  auto loop = std::make_unique<Loop>();
  std::weak_ptr<MainThread> weak = loop->shared();
  {
    // The future is destroyed at the closing brace, so the waiter is gone before its left-behind
    // task runs.
    auto waiter =
        std::async(std::launch::async, [&] { return loop->main().run_and_wait([] {}).ok(); });
    wait_until([&] { return loop->queued() == 1; });
    loop->main().stop();
    EXPECT_FALSE(waiter.get());
  }
  // Runs the abandoned task, which returns at once and then drops its copy of the MainThread.
  loop->turn();
  loop.reset();
  // Expires only once the queue has released every copy of self.
  EXPECT_TRUE(weak.expired());
}

// Many threads waiting at once: each runs once, in the main thread, and all
// wake when the main thread has turned.
TEST(MainThread, ManyWaitersEachRunOnce) {
  Loop loop;
  std::atomic<int> ran = 0;
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.push_back(std::async(std::launch::async,
                                 [&] { return loop.main().run_and_wait([&] { ++ran; }).ok(); }));
  }
  int finished = 0;
  // Waiters post at different times, so the loop keeps turning until all eight futures are ready,
  // recounted on each pass.
  while (finished < 8) {
    loop.turn();
    finished = 0;
    for (auto& w : waiters)
      if (w.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) ++finished;
  }
  for (auto& w : waiters)
    EXPECT_TRUE(w.get());
  EXPECT_EQ(ran, 8);
}

}  // namespace
}  // namespace framework
