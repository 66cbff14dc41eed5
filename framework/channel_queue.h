// The receiving end of the channels of one document: a bounded queue that any
// thread may fill and that the document's long poll empties on the main thread.
//
//   auto doc = std::make_shared<ChannelQueue>(main_thread);
//   Channel(7, doc).send("{\"type\":\"recording\"}");   // any thread
//   doc->poll(std::move(reply));  // main thread: answered with the batch
//                                 // [[7,"{\"type\":\"recording\"}"]] at once,
//                                 // or held until a value comes
//   doc->end();                   // the document is gone: sends fail from now on
//
// Values reach the document in the order sent. A document that names a
// channel but never polls cannot make the program hold more than the bound:
// once kMaxQueuedValues values or kMaxQueuedBytes bytes wait, sends fail as
// for a document that is gone, and the queue ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/bridge.h"
#include "framework/main_thread.h"
#include "framework/page_reply.h"

namespace framework {

class ChannelQueue final : public ChannelSink, public std::enable_shared_from_this<ChannelQueue> {
 public:
  static constexpr size_t kMaxQueuedValues = 10000;
  static constexpr size_t kMaxQueuedBytes = 32 * 1024 * 1024;

  explicit ChannelQueue(std::shared_ptr<MainThread> main_thread);
  ~ChannelQueue() override;

  // Any thread. False when the document is gone or its queue is full.
  bool post(uint64_t id, std::string json) override;

  // Main thread. The document asks for its next values. One poll waits at a
  // time: an earlier one is answered with an empty batch. A document that is
  // gone is answered "null" (its client stops polling).
  void poll(std::unique_ptr<PageReply> reply);

  // Main thread. The document is gone: later sends fail, waiting values are
  // dropped, a waiting poll is answered "null".
  void end();
  bool alive() const;

 private:
  void flush();  // main thread
  void answer_held(std::string text);

  std::shared_ptr<MainThread> main_thread_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool flush_scheduled_ = false;
  size_t queued_bytes_ = 0;
  std::deque<std::pair<uint64_t, std::string>> queue_;
  // Main thread only.
  std::unique_ptr<PageReply> held_;
};

}  // namespace framework
