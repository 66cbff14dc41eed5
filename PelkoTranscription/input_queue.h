// The unbounded queue between a lane's buffer callback and its analyzer.
//
// The producer puts converted buffers and never waits; the analyzer takes
// them in order. Once finished, the queue refuses new items, and the consumer
// drains what was queued before it sees the end.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "PelkoTranscription/audio_format.h"

namespace pelko::transcription {

// One item of the analyzer's input: a buffer in the analyzer's format.
struct AnalyzerInput {
  PcmBuffer buffer;
};

class InputQueue {
 public:
  // Queues the item unless the queue is finished; never blocks.
  bool put(AnalyzerInput item);
  // No more items are accepted; those already queued stay.
  void finish();
  bool isFinished() const;

  // The next item, waiting for one; nothing once the queue is finished and
  // drained, or as soon as `stop` is requested.
  std::optional<AnalyzerInput> next(std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<AnalyzerInput> items_;
  bool finished_ = false;
};

}  // namespace pelko::transcription
