// A serial executor: one named thread that runs the work handed to it, one
// piece at a time, in the order it was handed over.
//
//   auto queue = SerialQueue::create("pelko.microphone");   // null: no thread
//   queue->post([] { restart(); });           // returns at once
//   queue->run([] { start(); });              // returns when it has run
//
// Destroying the queue runs what is still queued, then ends the thread. On
// the queue's own thread (the last owner dropped by its own work) the
// thread is left to end by itself once that work returns.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelko::transcription {

class SerialQueue {
 public:
  // The thread is named `name` (cut to the 15 characters a thread name may
  // have). Null when no thread can be made.
  static std::unique_ptr<SerialQueue> create(const std::string& name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);
  // Runs `work` on the queue after what is already queued and waits for it.
  // Must not be called on the queue's own thread.
  void run(const std::function<void()>& work);
  bool onQueue() const { return std::this_thread::get_id() == id_; }

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;  // guarded by lock
    bool closing = false;                    // guarded by lock
  };
  SerialQueue() = default;
  static void loop(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace pelko::transcription
