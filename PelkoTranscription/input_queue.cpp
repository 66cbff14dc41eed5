/*
 * A mutex-guarded deque with a finished flag. put appends and wakes one waiter, finish wakes every
 * waiter, and next blocks until an item is queued, the queue is finished, or a stop is requested.
 */
#include "PelkoTranscription/input_queue.h"

namespace pelko::transcription {

bool InputQueue::put(AnalyzerInput item) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    items_.push_back(std::move(item));
  }
  changed_.notify_one();
  return true;
}

void InputQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool InputQueue::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::optional<AnalyzerInput> InputQueue::next(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return !items_.empty() || finished_; });
  // A stop request returns nothing even when items remain queued; after finish alone, queued items
  // keep coming until the deque is empty.
  if (stop.stop_requested() || items_.empty()) return std::nullopt;
  AnalyzerInput item = std::move(items_.front());
  items_.pop_front();
  return item;
}

}  // namespace pelko::transcription
