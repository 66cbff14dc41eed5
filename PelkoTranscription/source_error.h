// The errors a lane's start can fail with. Their contents are never shown:
// whoever catches one only reports the speaker's source as failed.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace pelko::transcription {

// An audio source's error: an operating-system status, or a format the lane
// cannot use.
struct SourceError {
  enum class Kind { kStatus, kUnsupportedFormat };
  Kind kind = Kind::kStatus;
  int32_t status = 0;  // kStatus only

  static SourceError fromStatus(int32_t status) { return {Kind::kStatus, status}; }
  static SourceError unsupportedFormat() { return {Kind::kUnsupportedFormat, 0}; }
  bool operator==(const SourceError&) const = default;
};

// An error of the speech engine (analyzer start and the like).
struct SpeechError {
  std::string message;
  bool operator==(const SpeechError&) const = default;
};

using LaneError = std::variant<SourceError, SpeechError>;

}  // namespace pelko::transcription
