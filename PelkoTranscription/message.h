// The transcription vocabulary and its one message format.
//
// Every part of the module reports through an Emitter, which turns a Message
// into one compact JSON text and hands it to the shell's C callback:
//
//   Emitter emitter{emit, session};
//   emitter.send(Message::state(SessionState::kRecording));
//   emitter.send(Message::partial(Speaker::kMe, "hello"));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "PelkoTranscription/include/pelko_transcription.h"

namespace pelko::transcription {

enum class Speaker { kMe, kOthers };
std::string_view text(Speaker speaker);  // "me", "others"

enum class SessionState { kPreparing, kDownloading, kRecording, kStopped };
std::string_view text(SessionState state);  // "preparing", ...

// One finished utterance. Times are whole milliseconds from the moment the
// session set up recording; text is trimmed and never empty.
struct Line {
  int64_t seq = 0;
  Speaker speaker = Speaker::kMe;
  int64_t startedMs = 0;
  int64_t endedMs = 0;
  std::string text;
  bool operator==(const Line&) const = default;
};

struct Message {
  struct State {
    SessionState state;
    std::optional<double> progress;  // written only with kDownloading
  };
  struct Refused {
    std::string reason;
  };
  struct Segment {
    Line line;
  };
  struct Partial {
    Speaker speaker;
    std::string text;
  };
  struct SourceFailed {
    Speaker speaker;
  };
  std::variant<State, Refused, Segment, Partial, SourceFailed> value;

  static Message state(SessionState state, std::optional<double> progress = std::nullopt);
  static Message refused(std::string reason);
  static Message segment(Line line);
  static Message partial(Speaker speaker, std::string text);
  static Message sourceFailed(Speaker speaker);

  // The message as the JSON object that is sent, with exactly its keys.
  nlohmann::ordered_json json() const;
};

// Where a session's messages go: the shell's callback and the session number
// it gave. A small value, copied into everything that sends.
struct Emitter {
  pelko_transcription_emit_fn emit = nullptr;
  uint64_t session = 0;

  // Serialises the message and calls `emit` on this thread before returning.
  // A message that cannot be serialised (text that is not UTF-8, a progress
  // that is not a finite number) is dropped without a trace. Takes no lock.
  void send(const Message& message) const;
};

}  // namespace pelko::transcription
