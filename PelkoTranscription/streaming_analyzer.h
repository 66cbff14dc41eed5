// The analyzer and transcriber that every speech engine of this module runs
// on: the engine supplies a Recognizer (one decoder, used by one thread);
// this file supplies the rest of the analyzer's contract.
//
// The analyzer drains the lane's input queue on a task of its own, never on
// an audio thread. A SpeechDetector cuts the audio into utterances, so the
// recognizer hears speech only and an utterance ends 300 ms after its last
// sound; the engine may also end one itself. The current hypothesis becomes
// a volatile result whenever it changes; a finished utterance becomes a
// final result. Times count from the first audio fed to the analyzer.
//
//   auto transcriber = std::make_shared<StreamingTranscriber>(settings);
//   auto analyzer = std::make_shared<StreamingAnalyzer>(transcriber, makeRecognizer);
//   analyzer->start(queue);   // then the Analyzer contract of speech.h
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "PelkoTranscription/speech.h"
#include "PelkoTranscription/speech_detector.h"
#include "PelkoTranscription/task.h"

namespace pelko::transcription {

// The format every engine here is fed: the models' own, 16 kHz mono 16-bit.
inline constexpr AudioFormat kEngineFormat{16000, 1, SampleType::kInt16};

// A finished utterance as an engine recognized it. Times are seconds from
// the first sample of the utterance (the last beginUtterance); without them
// the utterance's whole span is taken.
struct RecognizedUtterance {
  std::string text;
  std::optional<double> start;
  std::optional<double> end;
};

// What a recognizer answers to audio: nothing special, an utterance the
// engine itself has finished (the next samples begin a new one), or a
// failure.
struct Accepted {
  std::optional<RecognizedUtterance> finished;
};
template <typename T>
using SpeechResult = std::variant<T, SpeechError>;

// One engine's decoder: made when the analyzer starts, then used only on the
// analyzer's task.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // A new utterance begins with the next samples.
  virtual std::optional<SpeechError> beginUtterance() = 0;
  virtual SpeechResult<Accepted> accept(std::span<const int16_t> samples) = 0;
  // The text recognized so far in the utterance (may be empty).
  virtual SpeechResult<std::string> hypothesis() = 0;
  // Ends the utterance and gives what it said (the text may be empty).
  virtual SpeechResult<RecognizedUtterance> endUtterance() = 0;
};

// Makes the recognizer when the analyzer starts (loading a model takes a
// while); an error fails the start.
using RecognizerFactory = std::function<SpeechResult<std::unique_ptr<Recognizer>>()>;

// The results of one analyzer, in order.
class StreamingTranscriber final : public Transcriber {
 public:
  explicit StreamingTranscriber(TranscriberSettings settings) : settings_(std::move(settings)) {}
  const TranscriberSettings& settings() const override { return settings_; }
  NextResult nextResult(std::stop_token stop) override;

  // Queues a result; ignored once the results have ended or failed.
  void push(TranscriptionResult result);
  // The results end (after those queued), or break off with a failure.
  void end();
  void fail(std::string message);

 private:
  const TranscriberSettings settings_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<TranscriptionResult> queue_;
  std::optional<NextResult> last_;  // ResultsEnded or ResultsFailed, once set
};

class StreamingAnalyzer final : public Analyzer {
 public:
  StreamingAnalyzer(std::shared_ptr<StreamingTranscriber> transcriber, RecognizerFactory factory,
                    SpeechDetector::Settings detection = {});
  ~StreamingAnalyzer() override;

  std::optional<SpeechError> start(std::shared_ptr<InputQueue> input) override;
  std::optional<SpeechError> finalizeAndFinishThroughEndOfInput() override;
  void cancelAndFinishNow() override;

 private:
  void run(std::stop_token stop, std::shared_ptr<InputQueue> input,
           std::shared_ptr<Recognizer> recognizer);
  void finished(std::optional<SpeechError> error);

  std::shared_ptr<StreamingTranscriber> transcriber_;
  RecognizerFactory factory_;
  SpeechDetector::Settings detection_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Task> task_;  // guarded by mutex_
  bool done_ = false;           // guarded by mutex_: the task has ended the results
  bool cancelled_ = false;      // guarded by mutex_
  std::optional<SpeechError> error_;  // guarded by mutex_
};

}  // namespace pelko::transcription
