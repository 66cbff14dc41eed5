// A scripted platform for sessions and the entry points: a preflight that
// answers as told (optionally "downloading" first, optionally held at a gate
// until released or cancelled), the fake speech engine, and fake sources.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelkoTranscription/platform.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/fake_speech.h"
#include "PelkoTranscription/testing/gate.h"

namespace pelko::transcription::testing {

class FakePreflight final : public Preflight {
 public:
  std::optional<std::string> answer;  // nothing: go ahead
  std::vector<double> progress;       // sent as "downloading" before answering
  Gate* hold = nullptr;               // if given: wait for it (or for the stop)
  // The answer when the stop came while held (a download failing because of
  // the cancellation gives nothing).
  std::optional<std::string> answerWhenStopped;

  Gate entered;  // opened when check begins
  std::optional<std::string> check(const Emitter& emitter, std::stop_token stop) override;
  int checks() const { return checks_.load(); }

 private:
  std::atomic<int> checks_{0};
};

struct FakePlatform {
  std::shared_ptr<FakePreflight> preflight = std::make_shared<FakePreflight>();
  std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
  // Per speaker (me, others): the source's controls, and whether creating
  // the source fails.
  std::shared_ptr<FakeSource::Control> me = std::make_shared<FakeSource::Control>();
  std::shared_ptr<FakeSource::Control> others = std::make_shared<FakeSource::Control>();
  std::optional<SourceError> meCreateError;
  std::optional<SourceError> othersCreateError;
  bool supported = true;

  std::chrono::nanoseconds cutOff = kCutOff;
  std::chrono::nanoseconds readerDeadline = kReaderDeadline;
  // The wall clock the session and its lanes read: fixed, so every lane's
  // offset is 0.
  std::function<double()> now = [] { return 1000.0; };

  // A Platform over these fakes. The fakes must outlive its sessions.
  Platform platform();
  std::atomic<int> sourcesMade{0};
};

}  // namespace pelko::transcription::testing
