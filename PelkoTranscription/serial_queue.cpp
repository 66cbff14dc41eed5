/*
 * Runs posted work on one dedicated thread, one piece at a time, in the order it was posted. The
 * queue and its thread share a Shared block through a shared_ptr, so the lock, the condition and
 * the pending work outlive a detached thread. post appends under the lock and wakes the loop; run
 * posts a wrapper and blocks on a local flag until it has run. The destructor sets closing, and
 * the loop drains what is left before it returns.
 */
#include "PelkoTranscription/serial_queue.h"

#include <pthread.h>

#include <new>
#include <system_error>

namespace pelko::transcription {

std::unique_ptr<SerialQueue> SerialQueue::create(const std::string& name) {
  std::unique_ptr<SerialQueue> queue(new SerialQueue());
  try {
    // The name is cut to 15 characters, and the thread holds its own copy of the shared state.
    queue->thread_ = std::thread([shared = queue->shared_, name = name.substr(0, 15)] {
      pthread_setname_np(pthread_self(), name.c_str());
      loop(shared);
    });
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  queue->id_ = queue->thread_.get_id();
  return queue;
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(shared_->lock);
    shared_->closing = true;
  }
  shared_->changed.notify_all();
  if (!thread_.joinable()) return;
  // A thread cannot join itself, so when the last owner is dropped by its own work, the thread is
  // detached instead.
  if (onQueue()) {
    thread_.detach();  // the thread holds what it needs and ends after this work
  } else {
    thread_.join();
  }
}

void SerialQueue::loop(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->lock);
  while (true) {
    shared->changed.wait(lock, [&] { return shared->closing || !shared->work.empty(); });
    if (shared->work.empty()) return;  // closing, and nothing left to run
    std::function<void()> work = std::move(shared->work.front());
    shared->work.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the work held goes before the next piece runs
    lock.lock();
  }
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(shared_->lock);
    shared_->work.push_back(std::move(work));
  }
  shared_->changed.notify_all();
}

void SerialQueue::run(const std::function<void()>& work) {
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(doneLock);
    done = true;
    doneChanged.notify_all();
  });
  std::unique_lock lock(doneLock);
  doneChanged.wait(lock, [&] { return done; });
}

}  // namespace pelko::transcription
