/*
 * Implements the message vocabulary. The factory functions build each variant of Message. ToJson
 * turns a variant into an ordered JSON object whose keys are written in the order given.
 * Emitter::send serialises a message and hands the text and session number to the shell's
 * callback. Messages that cannot be written are filtered out in send, not in the factories.
 */
#include "PelkoTranscription/message.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "lib/json/writer.h"

namespace pelko::transcription {

std::string_view text(Speaker speaker) {
  return speaker == Speaker::kMe ? "me" : "others";
}

std::string_view text(SessionState state) {
  switch (state) {
    case SessionState::kPreparing:
      return "preparing";
    case SessionState::kDownloading:
      return "downloading";
    case SessionState::kRecording:
      return "recording";
    case SessionState::kStopped:
      return "stopped";
  }
  // Reached only for a value outside the named states; such a value is spelled "stopped".
  return "stopped";
}

Message Message::state(SessionState state, std::optional<double> progress) {
  // Progress is dropped from every state but downloading, so state(kRecording, 0.5) carries none.
  if (state != SessionState::kDownloading) progress.reset();
  return Message{State{state, progress}};
}
Message Message::refused(std::string reason) {
  return Message{Refused{std::move(reason)}};
}
Message Message::segment(Line line) {
  return Message{Segment{std::move(line)}};
}
Message Message::partial(Speaker speaker, std::string text) {
  return Message{Partial{speaker, std::move(text)}};
}
Message Message::sourceFailed(Speaker speaker) {
  return Message{SourceFailed{speaker}};
}

namespace {

struct ToJson {
  nlohmann::ordered_json operator()(const Message::State& m) const {
    nlohmann::ordered_json j = {{"type", "state"}, {"state", text(m.state)}};
    // A downloading state without a progress is written with just type and state.
    if (m.state == SessionState::kDownloading && m.progress) j["progress"] = *m.progress;
    return j;
  }
  nlohmann::ordered_json operator()(const Message::Refused& m) const {
    return {{"type", "refused"}, {"reason", m.reason}};
  }
  nlohmann::ordered_json operator()(const Message::Segment& m) const {
    // seq and the times stay JSON integers, so a value such as 9007199254740993 is written
    // exactly.
    return {{"type", "segment"},
            {"seq", m.line.seq},
            {"speaker", text(m.line.speaker)},
            {"startedMs", m.line.startedMs},
            {"endedMs", m.line.endedMs},
            {"text", m.line.text}};
  }
  nlohmann::ordered_json operator()(const Message::Partial& m) const {
    return {{"type", "partial"}, {"speaker", text(m.speaker)}, {"text", m.text}};
  }
  nlohmann::ordered_json operator()(const Message::SourceFailed& m) const {
    return {{"type", "sourceFailed"}, {"speaker", text(m.speaker)}};
  }
};

}  // namespace

nlohmann::ordered_json Message::json() const {
  return std::visit(ToJson{}, value);
}

void Emitter::send(const Message& message) const {
  // Without a callback, nothing is serialised at all.
  if (!emit) return;
  // JSON has no form for NaN or infinity; such a progress cannot be written.
  if (auto* state = std::get_if<Message::State>(&message.value)) {
    if (state->progress && !std::isfinite(*state->progress)) return;
  }
  // Text that is not valid UTF-8 is not altered: the message is dropped.
  std::optional<std::string> text = json::write_unaltered(message.json());
  if (!text) return;
  // The text lives only until send returns.
  emit(session, text->c_str());
}

}  // namespace pelko::transcription
