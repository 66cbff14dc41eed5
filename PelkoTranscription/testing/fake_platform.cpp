/*
 * Builds a Platform whose callbacks read this FakePlatform's fields. It also supplies a preflight
 * that replays a script: each check counts the call, opens `entered`, sends each progress value as
 * a downloading state, and then may wait on a gate.
 */
#include "PelkoTranscription/testing/fake_platform.h"

namespace pelko::transcription::testing {

std::optional<std::string> FakePreflight::check(const Emitter& emitter, std::stop_token stop) {
  ++checks_;
  entered.open();
  for (double p : progress)
    emitter.send(Message::state(SessionState::kDownloading, p));
  if (hold && !hold->wait(stop)) return answerWhenStopped;
  return answer;
}

Platform FakePlatform::platform() {
  Platform p;
  // isSupported and makeSource capture `this`, so later changes to `supported`, the create errors
  // or the controls are seen. cutOff, readerDeadline and now are copied here, so later changes to
  // them are not.
  p.isSupported = [this] { return supported; };
  p.preflight = preflight;
  p.speech = speech;
  p.makeSource = [this](Speaker speaker, OnLost onLost) -> SourceOutcome {
    // Counts every attempt, including those that return a scripted error.
    ++sourcesMade;
    const auto& error = speaker == Speaker::kMe ? meCreateError : othersCreateError;
    if (error) return *error;
    return std::make_unique<FakeSource>(speaker == Speaker::kMe ? me : others, std::move(onLost));
  };
  p.cutOff = cutOff;
  p.laneTiming.readerDeadline = readerDeadline;
  p.laneTiming.now = now;
  return p;
}

}  // namespace pelko::transcription::testing
