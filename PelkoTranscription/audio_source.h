// A live audio producer, owned by one speech lane.
#pragma once

#include <functional>
#include <optional>

#include "PelkoTranscription/audio_format.h"
#include "PelkoTranscription/source_error.h"

namespace pelko::transcription {

// Every source is created with an `onLost` callback (no arguments) that it
// calls when capture breaks down after a successful start.
using OnLost = std::function<void()>;

// Receives each captured buffer in the source's own format. The view is valid
// only during the call; the callee converts or copies it before returning.
using OnBuffer = std::function<void(const PcmView&)>;

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Begins capture and calls `onBuffer` with each captured buffer, one call
  // at a time, from a thread of the source's choosing. On an error nothing is
  // being captured; the owner still calls stop() afterwards.
  virtual std::optional<SourceError> start(OnBuffer onBuffer) = 0;

  // Ends capture and releases what start() acquired; once it returns,
  // `onBuffer` is not called again. Safe after a failed start, without a
  // start, and more than once.
  //
  // The owner may be dropped from inside `onBuffer` (the callback holds its
  // lane only weakly), so a source that joins its delivery thread on
  // destruction must not do so from that same thread.
  virtual void stop() = 0;
};

}  // namespace pelko::transcription
