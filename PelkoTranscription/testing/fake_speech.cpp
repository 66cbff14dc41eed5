/*
 * Scripted speech engine. makeAnalyzer pairs each analyzer with its FakeTranscriber and the script
 * for its index, and start spawns a task that drains the input queue, counting buffers and frames.
 * Finalize waits, as scripted, for that drain or for a cancel, and may then end the transcriber's
 * results. Cancel stops the task and ends the results unless a finalize or an earlier cancel
 * already finished. The test feeds results with push, fail and end, and each class guards its
 * counters and waits with its own mutex and condition variable.
 */
#include "PelkoTranscription/testing/fake_speech.h"

#include <algorithm>

namespace pelko::transcription::testing {

NextResult FakeTranscriber::nextResult(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return !queue_.empty(); });
  // Both a stop and a queued item end the wait. Once a stop is requested it reports cancelled,
  // even when results are queued.
  if (stop.stop_requested()) return ResultsFailed{"cancelled"};
  NextResult next = queue_.front();
  // Only a result is removed and counted in `taken_`; the notify wakes waitTaken.
  if (std::holds_alternative<TranscriptionResult>(next)) {
    queue_.pop_front();
    ++taken_;
    changed_.notify_all();
  }
  return next;  // an end or a failure stays: every later wait gives it again
}

void FakeTranscriber::push(TranscriptionResult result) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(result));
  }
  changed_.notify_all();
}

void FakeTranscriber::push(std::string text, bool isFinal, double start, double duration) {
  push(TranscriptionResult{std::move(text), isFinal, start, duration});
}

void FakeTranscriber::fail() {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(ResultsFailed{"failed"});
  }
  changed_.notify_all();
}

void FakeTranscriber::end() {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(ResultsEnded{});
  }
  changed_.notify_all();
}

size_t FakeTranscriber::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

bool FakeTranscriber::waitTaken(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return taken_ >= count; });
}

FakeAnalyzer::FakeAnalyzer(std::shared_ptr<FakeTranscriber> transcriber, Script script)
    : transcriber_(std::move(transcriber)), script_(std::move(script)) {}

FakeAnalyzer::~FakeAnalyzer() {
  std::shared_ptr<Task> consumer;
  {
    std::lock_guard lock(mutex_);
    consumer = std::move(consumer_);
  }
  // Cancelled and joined here, before the members it uses go.
}

void FakeAnalyzer::note(const std::string& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  changed_.notify_all();
}

std::optional<SpeechError> FakeAnalyzer::start(std::shared_ptr<InputQueue> input) {
  note("start");
  // The call is noted before the gate, so waitCall("start") can see an analyzer held at its gate.
  if (script_.startGate) script_.startGate->wait();
  if (script_.startError) return script_.startError;
  auto consumer =
      Task::spawn([this, input](std::stop_token stop) { consume(stop, std::move(input)); });
  std::lock_guard lock(mutex_);
  // consumer_ is set only after a successful start, so a cancel before this finds no task to stop.
  consumer_ = std::move(consumer);
  return std::nullopt;
}

void FakeAnalyzer::consume(std::stop_token stop, std::shared_ptr<InputQueue> input) {
  // next returns empty when the queue ends or the stop is requested. onInput runs outside the
  // lock, so it may call this analyzer's accessors.
  while (auto item = input->next(stop)) {
    {
      std::lock_guard lock(mutex_);
      ++inputs_;
      frames_ += item->buffer.frameLength();
      lastFormat_ = item->buffer.format();
    }
    changed_.notify_all();
    if (script_.onInput) script_.onInput(*this, *item);
  }
  {
    std::lock_guard lock(mutex_);
    // Only an input that ended by itself counts as drained. A cancelled task leaves drained_
    // false, and finalize then returns on cancelled_ instead.
    if (!stop.stop_requested()) drained_ = true;
  }
  changed_.notify_all();
}

std::optional<SpeechError> FakeAnalyzer::finalizeAndFinishThroughEndOfInput() {
  note("finalize");
  bool cancelled;
  {
    std::unique_lock lock(mutex_);
    // kNormal and kFail both take the last branch and wait for the drain. kAtOnce goes on at once,
    // even with input still queued.
    if (script_.finalize == Finalize::kHang) {
      changed_.wait(lock, [&] { return cancelled_; });
    } else if (script_.finalize == Finalize::kAtOnce) {
      // finishes with whatever it has
    } else {
      changed_.wait(lock, [&] { return drained_ || cancelled_; });
    }
    cancelled = cancelled_;
    // finished_ makes a later cancel skip ending the results. This also holds after kFail or with
    // endResultsOnFinish false, which leave them open.
    if (!cancelled) finished_ = true;
  }
  if (cancelled) return std::nullopt;  // the cancellation ended the results
  if (script_.finalize == Finalize::kFail) return SpeechError{"finalize failed"};
  if (script_.endResultsOnFinish) transcriber_->end();
  return std::nullopt;
}

void FakeAnalyzer::cancelAndFinishNow() {
  note("cancel");
  std::shared_ptr<Task> consumer;
  bool alreadyFinished;
  {
    std::lock_guard lock(mutex_);
    // Only the first cancel made before finish pushes an end. A second cancel, or one after
    // finalize returned, leaves the results as they are.
    alreadyFinished = finished_ || cancelled_;
    cancelled_ = true;
    consumer = consumer_;
  }
  changed_.notify_all();
  // No lock is held here, so the consumer task can take mutex_ while it winds down.
  if (consumer) consumer->cancel();
  if (!alreadyFinished) transcriber_->end();
}

std::vector<std::string> FakeAnalyzer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeAnalyzer::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

size_t FakeAnalyzer::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

uint64_t FakeAnalyzer::framesReceived() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::optional<AudioFormat> FakeAnalyzer::lastInputFormat() const {
  std::lock_guard lock(mutex_);
  return lastFormat_;
}

bool FakeAnalyzer::waitInputs(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return inputs_ >= count; });
}

bool FakeAnalyzer::waitCall(const std::string& call, int times,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return std::count(calls_.begin(), calls_.end(), call) >= times; });
}

std::shared_ptr<Transcriber> FakeSpeech::makeTranscriber(const TranscriberSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_.push_back(settings);
  return std::make_shared<FakeTranscriber>(settings);
}

std::shared_ptr<Analyzer> FakeSpeech::makeAnalyzer(std::shared_ptr<Transcriber> transcriber) {
  // Only a FakeTranscriber gets an analyzer; any other transcriber gives null.
  auto fake = std::dynamic_pointer_cast<FakeTranscriber>(transcriber);
  if (!fake) return nullptr;
  std::shared_ptr<FakeAnalyzer> analyzer;
  {
    std::lock_guard lock(mutex_);
    // Example: with two scripts, analyzers 0 and 1 take scripts 0 and 1, and analyzers 2 onward
    // take script 1.
    size_t n = std::min(analyzers_.size(), scripts.size() - 1);
    analyzer = std::make_shared<FakeAnalyzer>(fake, scripts[n]);
    analyzers_.push_back(analyzer);
  }
  changed_.notify_all();
  return analyzer;
}

std::optional<AudioFormat> FakeSpeech::bestAvailableAudioFormat(const Transcriber&) {
  return format;
}

std::shared_ptr<FakeAnalyzer> FakeSpeech::analyzer(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // makeAnalyzer notifies changed_; this waits until at least n + 1 analyzers exist and gives null
  // after the timeout.
  if (!changed_.wait_for(lock, timeout, [&] { return analyzers_.size() > n; })) return nullptr;
  return analyzers_[n];
}

size_t FakeSpeech::analyzersMade() const {
  std::lock_guard lock(mutex_);
  return analyzers_.size();
}

std::vector<TranscriberSettings> FakeSpeech::transcriberSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

PcmBuffer silence(const AudioFormat& format, uint32_t frames) {
  PcmBuffer buffer(format, frames);
  // Makes frameLength() report all `frames`, which an analyzer adds to framesReceived.
  buffer.setFrameLength(frames);
  return buffer;
}

}  // namespace pelko::transcription::testing
