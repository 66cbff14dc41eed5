/*
 * post appends under the mutex and schedules at most one flush on the main thread at a time. flush
 * moves the whole queue out under the lock and answers the held poll with one batch of [id, json]
 * pairs. end or a full queue marks the document gone, and the held poll is then answered null. The
 * held reply is only touched outside the lock, on the main thread.
 */
#include "framework/channel_queue.h"

#include <nlohmann/json.hpp>

#include "lib/json/writer.h"

namespace framework {

ChannelQueue::ChannelQueue(std::shared_ptr<MainThread> main_thread)
    : main_thread_(std::move(main_thread)) {}

ChannelQueue::~ChannelQueue() {
  // A poll still held at destruction is answered null, so the page does not wait forever.
  answer_held("null");
}

bool ChannelQueue::post(uint64_t id, std::string json) {
  std::lock_guard lock(mutex_);
  if (!alive_) return false;
  // Checked before adding: two values of 16 MiB exactly fill kMaxQueuedBytes, and a following
  // value of one byte fails.
  if (queue_.size() >= kMaxQueuedValues || queued_bytes_ + json.size() > kMaxQueuedBytes) {
    // The document does not collect its values: it is treated as gone, so
    // that whoever sends learns it and stops.
    alive_ = false;
    queue_.clear();
    queued_bytes_ = 0;
    return false;
  }
  queued_bytes_ += json.size();
  queue_.emplace_back(id, std::move(json));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    // Weak, so a pending task does not keep the queue alive; if the queue is destroyed first, the
    // task does nothing.
    std::weak_ptr<ChannelQueue> weak = weak_from_this();
    main_thread_->post([weak] {
      if (auto self = weak.lock()) self->flush();
    });
  }
  return true;
}

void ChannelQueue::poll(std::unique_ptr<PageReply> reply) {
  answer_held("[]");
  if (!alive()) {
    reply->send("null");
    return;
  }
  held_ = std::move(reply);
  flush();
}

void ChannelQueue::flush() {
  std::deque<std::pair<uint64_t, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    // An ended queue leaves the batch empty, so the held poll below is answered null.
    if (!alive_) {
      // Ended by a full queue on another thread: the waiting poll learns it.
    } else if (!held_ || queue_.empty()) {
      return;
    } else {
      batch.swap(queue_);
      queued_bytes_ = 0;
    }
  }
  if (batch.empty()) {
    answer_held("null");
    return;
  }
  nlohmann::json list = nlohmann::json::array();
  for (auto& [id, json] : batch)
    list.push_back({id, std::move(json)});
  answer_held(json::write(list));
}

void ChannelQueue::end() {
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    queue_.clear();
    queued_bytes_ = 0;
  }
  answer_held("null");
}

bool ChannelQueue::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void ChannelQueue::answer_held(std::string text) {
  if (!held_) return;
  std::unique_ptr<PageReply> reply = std::move(held_);
  reply->send(std::move(text));
}

}  // namespace framework
