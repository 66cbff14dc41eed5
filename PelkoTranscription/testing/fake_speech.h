// A scripted speech engine. Every analyzer it makes consumes its input queue
// on a task of its own, like a real one, and its transcriber's results are
// what the test pushes. The test reaches the analyzers in the order they were
// made (lanes start `me` first).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PelkoTranscription/speech.h"
#include "PelkoTranscription/task.h"
#include "PelkoTranscription/testing/gate.h"

namespace pelko::transcription::testing {

class FakeTranscriber final : public Transcriber {
 public:
  explicit FakeTranscriber(TranscriberSettings settings) : settings_(std::move(settings)) {}
  const TranscriberSettings& settings() const override { return settings_; }
  NextResult nextResult(std::stop_token stop) override;

  void push(TranscriptionResult result);
  void push(std::string text, bool isFinal, double start = 0, double duration = 0);
  void fail();  // the sequence breaks off (after what was pushed)
  void end();   // the sequence ends (after what was pushed)
  // Results taken by the reader so far.
  size_t taken() const;
  // Until the reader has taken `count` results.
  bool waitTaken(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  const TranscriberSettings settings_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::deque<NextResult> queue_;
  size_t taken_ = 0;
};

class FakeAnalyzer final : public Analyzer {
 public:
  enum class Finalize {
    kNormal,  // after the input is drained, results end and it returns
    kFail,    // after the input is drained, it fails; the results do not end
    kHang,    // returns only once cancelled (an analyzer that never finishes)
    kAtOnce,  // finishes at once, without waiting for the end of the input
  };
  struct Script {
    std::optional<SpeechError> startError;
    Gate* startGate = nullptr;  // start waits for this gate, if given
    Finalize finalize = Finalize::kNormal;
    bool endResultsOnFinish = true;  // false: the reader is left waiting
    // Called on the analyzer's task with each input buffer.
    std::function<void(FakeAnalyzer&, const AnalyzerInput&)> onInput;
  };

  FakeAnalyzer(std::shared_ptr<FakeTranscriber> transcriber, Script script);
  ~FakeAnalyzer() override;

  std::optional<SpeechError> start(std::shared_ptr<InputQueue> input) override;
  std::optional<SpeechError> finalizeAndFinishThroughEndOfInput() override;
  void cancelAndFinishNow() override;

  FakeTranscriber& transcriber() { return *transcriber_; }
  // Calls in order: "start", "finalize", "cancel", "input".
  std::vector<std::string> calls() const;
  int count(const std::string& call) const;
  size_t inputs() const;
  uint64_t framesReceived() const;
  std::optional<AudioFormat> lastInputFormat() const;
  bool waitInputs(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Until `call` has been made `times` times.
  bool waitCall(const std::string& call, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void note(const std::string& call);
  void consume(std::stop_token stop, std::shared_ptr<InputQueue> input);

  std::shared_ptr<FakeTranscriber> transcriber_;
  Script script_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  size_t inputs_ = 0;
  uint64_t frames_ = 0;
  std::optional<AudioFormat> lastFormat_;
  bool drained_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  std::shared_ptr<Task> consumer_;
};

class FakeSpeech final : public SpeechEngine {
 public:
  // The format every transcriber asks for; none makes lane start fail.
  std::optional<AudioFormat> format = AudioFormat{16000, 1, SampleType::kInt16};
  // Script of the n-th analyzer made; the last entry serves those after it.
  std::vector<FakeAnalyzer::Script> scripts{FakeAnalyzer::Script{}};

  std::shared_ptr<Transcriber> makeTranscriber(const TranscriberSettings& settings) override;
  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber) override;
  std::optional<AudioFormat> bestAvailableAudioFormat(const Transcriber&) override;

  // The n-th analyzer made, waiting for it to be made.
  std::shared_ptr<FakeAnalyzer> analyzer(
      size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  size_t analyzersMade() const;
  std::vector<TranscriberSettings> transcriberSettings() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<FakeAnalyzer>> analyzers_;
  std::vector<TranscriberSettings> settings_;
};

// A buffer of `frames` frames of silence in `format`.
PcmBuffer silence(const AudioFormat& format, uint32_t frames);

}  // namespace pelko::transcription::testing
