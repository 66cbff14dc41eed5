/*
 * Tests ChannelQueue against a fake application whose main-thread tasks run only when
 * run_main_thread_tasks is called, so flushes happen at points the test chooses. Answer writes
 * what a poll was answered with into a shared slot, which the test keeps after handing the reply
 * to the queue; an empty slot means the poll is still held.
 */
#include "framework/channel_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"

namespace framework {
namespace {

// A poll's answer as the page's client receives it.
struct Answer : PageReply {
  // Shared so that the slot outlives the Answer, which poll owns and may destroy after sending.
  std::shared_ptr<std::optional<std::string>> text = std::make_shared<std::optional<std::string>>();
  void send(std::string t) override { *text = std::move(t); }
};

std::unique_ptr<Answer> answer_into(std::shared_ptr<std::optional<std::string>>& slot) {
  auto a = std::make_unique<Answer>();
  slot = a->text;
  return a;
}

class Queue : public ::testing::Test {
 protected:
  std::shared_ptr<ChannelQueue> make() {
    return std::make_shared<ChannelQueue>(app_.main_thread());
  }
  fake::FakeApp app_;
};

TEST_F(Queue, ADocumentThatNeverCollectsCannotGrowItsQueueWithoutBound) {
  auto queue = make();
  for (size_t i = 0; i < ChannelQueue::kMaxQueuedValues; ++i)
    ASSERT_TRUE(queue->post(1, "0")) << i;
  // The value after kMaxQueuedValues (10000) accepted ones is the first refused, and that refusal
  // ends the queue.
  EXPECT_FALSE(queue->post(1, "0"));
  // Treated as gone from then on, so the sender stops.
  EXPECT_FALSE(queue->alive());
  EXPECT_FALSE(queue->post(1, "0"));
  std::shared_ptr<std::optional<std::string>> polled;
  queue->poll(answer_into(polled));
  // The values queued before the overflow were dropped, so the poll gets null rather than a batch.
  EXPECT_EQ(*polled, "null");
}

TEST_F(Queue, BytesAreBoundedToo) {
  auto queue = make();
  std::string large(ChannelQueue::kMaxQueuedBytes / 2, 'x');
  EXPECT_TRUE(queue->post(1, large));
  EXPECT_TRUE(queue->post(1, large));
  // The two halves exactly fill kMaxQueuedBytes; one more byte exceeds it.
  EXPECT_FALSE(queue->post(1, "1"));
}

TEST_F(Queue, ACollectingDocumentIsNeverCutOff) {
  auto queue = make();
  for (size_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < ChannelQueue::kMaxQueuedValues; ++i)
      ASSERT_TRUE(queue->post(1, "0"));
    std::shared_ptr<std::optional<std::string>> polled;
    // The poll flushes at once, emptying the queue and resetting its byte count, so each round can
    // fill it to the limit again.
    queue->poll(answer_into(polled));
    ASSERT_TRUE(*polled);
    EXPECT_EQ(nlohmann::json::parse(**polled).size(), ChannelQueue::kMaxQueuedValues);
  }
}

TEST_F(Queue, AWaitingPollLearnsThatTheQueueEndedOnAnotherThread) {
  auto queue = make();
  std::shared_ptr<std::optional<std::string>> polled;
  queue->poll(answer_into(polled));
  std::thread sender([&] {
    // Sends until refused; no main-thread task runs meanwhile, so nothing is collected.
    while (queue->post(1, "0")) {
    }
  });
  sender.join();
  // The scheduled flushes run only here, after the sender has stopped.
  app_.run_main_thread_tasks();
  // Either a batch came before the end, or the end itself.
  ASSERT_TRUE(*polled);
  if (**polled != "null") {
    // If a batch came first, a new poll on the ended queue is answered null.
    queue->poll(answer_into(polled));
    app_.run_main_thread_tasks();
    EXPECT_EQ(*polled, "null");
  }
}

// Several threads send while the main thread polls: every value sent before
// the end arrives once, each thread's values in the order it sent them.
TEST_F(Queue, SendsFromManyThreadsArriveInOrderPerThread) {
  auto queue = make();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<int> done = 0;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(queue->post(static_cast<uint64_t>(t), std::to_string(i)));
      ++done;
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  std::shared_ptr<std::optional<std::string>> polled;
  queue->poll(answer_into(polled));
  // Runs scheduled flushes and, while the poll is still held, yields to the senders.
  while (received < kThreads * kEach) {
    app_.run_main_thread_tasks();
    if (!*polled) {
      // Once all senders are done no new flush is scheduled, so polling again flushes at once any
      // values still waiting.
      if (done == kThreads) queue->poll(answer_into(polled));
      std::this_thread::yield();
      continue;
    }
    for (const auto& entry : nlohmann::json::parse(**polled)) {
      int t = entry[0].get<int>();
      // Each thread's values must arrive in the order sent: each is the next number expected for
      // its id.
      ASSERT_EQ(std::stoi(entry[1].get<std::string>()), next[t]);
      ++next[t];
      ++received;
    }
    // A new poll right after a batch immediately flushes whatever was queued meanwhile.
    queue->poll(answer_into(polled));
  }
  for (auto& s : senders)
    s.join();
  EXPECT_EQ(received, kThreads * kEach);
}

TEST_F(Queue, SendsRacingTheEndEitherArriveOrFail) {
  auto queue = make();
  std::atomic<int> accepted = 0;
  std::thread sender([&] {
    for (int i = 0; i < 5000; ++i)
      if (queue->post(1, "0")) ++accepted;
  });
  std::this_thread::yield();
  // end races the sender: each post is either queued before the end or returns false.
  queue->end();
  sender.join();
  EXPECT_FALSE(queue->post(1, "0"));
  // A flush scheduled before the end finds no poll held and answers nothing.
  app_.run_main_thread_tasks();
}

}  // namespace
}  // namespace framework
