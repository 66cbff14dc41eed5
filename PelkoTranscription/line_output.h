// One per session, shared by both lanes: the session's emitter, the moment
// recording was set up (time zero of every line) and the line counter, so
// that line numbers are unique and increasing across both speakers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "PelkoTranscription/message.h"

namespace pelko::transcription {

// The wall clock, in seconds since the Unix epoch.
double wallClockSeconds();

// `seconds` * 1000 rounded to the nearest integer, halves away from zero.
// Saturates at the 64-bit limits; a value that is not a number gives 0.
int64_t roundedMillis(double seconds);

// `text` without Unicode white space and line breaks at either end.
std::string_view trimmed(std::string_view text);

class LineOutput {
 public:
  explicit LineOutput(Emitter emitter) : LineOutput(emitter, wallClockSeconds()) {}
  LineOutput(Emitter emitter, double startedAt) : emitter_(emitter), startedAt_(startedAt) {}

  const Emitter& emitter() const { return emitter_; }
  double startedAt() const { return startedAt_; }

  // The number of the next line: 1 for the first.
  int64_t takeSeq();

 private:
  const Emitter emitter_;
  const double startedAt_;
  std::mutex lock_;
  int64_t lastSeq_ = 0;
};

}  // namespace pelko::transcription
