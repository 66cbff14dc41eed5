// The speech services a lane relies on: a transcriber (the module that turns
// audio into text) and an analyzer that feeds it audio from an input queue.
// Engines implement these; tests use the scripted ones in testing/.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "PelkoTranscription/audio_format.h"
#include "PelkoTranscription/input_queue.h"
#include "PelkoTranscription/source_error.h"

namespace pelko::transcription {

// How a transcriber is made. Lanes and the preflight use the same settings.
struct TranscriberSettings {
  std::string locale;           // e.g. "ja-JP"
  bool volatileResults = true;  // interim results are reported
  bool audioTimeRange = true;   // each result carries its audio time range
  bool operator==(const TranscriberSettings&) const = default;
};

// One result: interim (not final) or a finished utterance. The range counts
// from the first audio the analyzer received.
struct TranscriptionResult {
  std::string text;  // plain characters, UTF-8
  bool isFinal = false;
  double startSeconds = 0;
  double durationSeconds = 0;
};
struct ResultsEnded {};  // the analyzer has finished; no more results
struct ResultsFailed {   // the sequence broke off
  std::string message;
};
using NextResult = std::variant<TranscriptionResult, ResultsEnded, ResultsFailed>;

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual const TranscriberSettings& settings() const = 0;

  // Waits for the next result. Read by one task at a time. Once the analyzer
  // has finished (finalized or cancelled) and every result is delivered, it
  // gives ResultsEnded, again on every later call. As soon as `stop` is
  // requested the wait ends, with ResultsEnded or ResultsFailed.
  virtual NextResult nextResult(std::stop_token stop) = 0;
};

class Analyzer {
 public:
  virtual ~Analyzer() = default;

  // Starts analysing the items of `input` and returns once analysis runs.
  virtual std::optional<SpeechError> start(std::shared_ptr<InputQueue> input) = 0;

  // Waits until the input queue is finished and all audio in it has become
  // final results, then finishes the analyzer (the transcriber's results
  // end). Also returns, early, once cancelAndFinishNow has run.
  virtual std::optional<SpeechError> finalizeAndFinishThroughEndOfInput() = 0;

  // Finishes at once, dropping audio not yet analyzed; returns promptly.
  // Harmless on a finished analyzer and when called more than once.
  virtual void cancelAndFinishNow() = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual std::shared_ptr<Transcriber> makeTranscriber(const TranscriberSettings& settings) = 0;
  // An analyzer with `transcriber` as its only module.
  virtual std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber) = 0;
  // The format in which to feed audio to `transcriber`, or none.
  virtual std::optional<AudioFormat> bestAvailableAudioFormat(const Transcriber& transcriber) = 0;
};

}  // namespace pelko::transcription
