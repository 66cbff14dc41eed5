/*
 * Tests Task and sleepFor with real threads, using Gate to order the test thread against each
 * body. The tests cover full and cancelled sleeps, wait releasing the body's captures, dropping
 * the last handle on the task's own thread, a dropped handle cancelling and joining, and
 * trySpawn's test hook.
 */
#include "PelkoTranscription/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "PelkoTranscription/testing/gate.h"

namespace pelko::transcription {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

TEST(SleepFor, SleepsTheFullDurationWhenNotCancelled) {
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepFor(std::stop_source().get_token(), 30ms));
  // Measured on the steady clock. Without a suspend, it advances alongside the boot-time clock
  // that sleepFor uses.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
}

TEST(SleepFor, EndsEarlyWhenCancelledBeforeOrDuring) {
  std::stop_source already;
  already.request_stop();
  // A token already stopped must return false before any sleeping, or this hour-long sleep would
  // hang the test.
  EXPECT_FALSE(sleepFor(already.get_token(), 1h));

  std::atomic<bool> result{true};
  Gate sleeping;
  auto task = Task::spawn([&](std::stop_token stop) {
    sleeping.open();
    result = sleepFor(stop, 1h);
  });
  // The gate guarantees only that the body has started. Whether the stop comes before or during
  // sleepFor, the result is false.
  sleeping.wait();
  task->cancel();
  EXPECT_TRUE(task->waitFor(20s));  // an hour-long sleep ended at once
  EXPECT_FALSE(result);
}

TEST(Task, WaitReturnsOnceTheBodyHasReturnedAndReleasedItsCaptures) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  Gate release;
  auto task =
      Task::spawn([captured = std::move(captured), &release](std::stop_token) { release.wait(); });
  EXPECT_FALSE(task->isDone());
  release.open();
  task->wait();
  EXPECT_TRUE(task->isDone());
  // An expired watch proves the capture was freed before wait returned.
  EXPECT_TRUE(watch.expired());
}

TEST(Task, TheLastHandleMayBeDroppedOnTheTasksOwnThread) {
  // The body holds the only handle to its own task (as a session's run
  // does); dropping it there must neither deadlock nor crash.
  auto holder = std::make_shared<std::shared_ptr<Task>>();
  auto ended = std::make_shared<std::promise<void>>();
  auto stored = std::make_shared<Gate>();
  std::future<void> end = ended->get_future();
  auto task = Task::spawn([holder, stored, ended](std::stop_token) {
    stored->wait();
    // Drops the last handle on its own thread, which takes the destructor's detach path.
    holder->reset();
    ended->set_value();
  });
  *holder = std::move(task);
  stored->open();
  EXPECT_EQ(end.wait_for(20s), std::future_status::ready);
}

TEST(Task, DroppingTheHandleCancelsAndJoins) {
  std::atomic<bool> sawCancel{false};
  Gate started;
  {
    auto task = Task::spawn([&](std::stop_token stop) {
      started.open();
      sawCancel = !sleepFor(stop, 1h);
    });
    started.wait();
  }
  // Leaving the scope destroyed the only handle. The destructor requested a stop and joined, so
  // sawCancel is already set.
  EXPECT_TRUE(sawCancel);
}

TEST(Task, TrySpawnGivesNothingWhenNoThreadCanBeMade) {
  Task::failSpawnsForTesting([](std::string_view purpose) { return purpose == "refused"; });
  std::atomic<int> ran{0};
  EXPECT_EQ(Task::trySpawn([&](std::stop_token) { ++ran; }, "refused"), nullptr);
  auto other = Task::trySpawn([&](std::stop_token) { ++ran; }, "other");
  // Clearing the hook lets the later "refused" spawn run. The count is 2 because the refused body
  // never ran.
  Task::failSpawnsForTesting(nullptr);
  ASSERT_NE(other, nullptr);
  other->wait();
  auto again = Task::trySpawn([&](std::stop_token) { ++ran; }, "refused");
  ASSERT_NE(again, nullptr);
  again->wait();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace pelko::transcription
