#include "PelkoTranscription/streaming_analyzer.h"

#include <cstring>

namespace pelko::transcription {

// ---- StreamingTranscriber

NextResult StreamingTranscriber::nextResult(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return !queue_.empty() || last_.has_value(); });
  if (!queue_.empty() && !stop.stop_requested()) {
    TranscriptionResult result = std::move(queue_.front());
    queue_.pop_front();
    return result;
  }
  if (last_) return *last_;
  return ResultsEnded{};  // the wait was cancelled
}

void StreamingTranscriber::push(TranscriptionResult result) {
  {
    std::lock_guard lock(mutex_);
    if (last_) return;
    queue_.push_back(std::move(result));
  }
  changed_.notify_all();
}

void StreamingTranscriber::end() {
  {
    std::lock_guard lock(mutex_);
    if (!last_) last_ = ResultsEnded{};
  }
  changed_.notify_all();
}

void StreamingTranscriber::fail(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (!last_) last_ = ResultsFailed{std::move(message)};
  }
  changed_.notify_all();
}

// ---- StreamingAnalyzer

namespace {

constexpr double kRate = SpeechDetector::kSampleRate;

// One utterance in progress: where it began in the analyzer's audio, what of
// it the recognizer has been given, and the last hypothesis reported.
struct Utterance {
  uint64_t startSample = 0;    // first sample of the recognizer's utterance
  uint64_t segmentSample = 0;  // where the text in progress began
  uint64_t fedSamples = 0;     // samples given to the recognizer since startSample
  std::string hypothesis;
};

// What a recognizer's finished utterance becomes: a final result on the
// analyzer's time base.
TranscriptionResult finalResult(const RecognizedUtterance& said, const Utterance& u) {
  const double base = double(u.startSample) / kRate;
  double start = said.start ? base + *said.start : double(u.segmentSample) / kRate;
  double end = said.end ? base + *said.end : double(u.startSample + u.fedSamples) / kRate;
  if (end < start) end = start;
  return TranscriptionResult{said.text, true, start, end - start};
}

}  // namespace

StreamingAnalyzer::StreamingAnalyzer(std::shared_ptr<StreamingTranscriber> transcriber,
                                     RecognizerFactory factory, SpeechDetector::Settings detection)
    : transcriber_(std::move(transcriber)), factory_(std::move(factory)), detection_(detection) {}

StreamingAnalyzer::~StreamingAnalyzer() { cancelAndFinishNow(); }

std::optional<SpeechError> StreamingAnalyzer::start(std::shared_ptr<InputQueue> input) {
  // The model is loaded here, so a lane whose engine cannot work fails to
  // start instead of failing later.
  auto made = factory_();
  if (auto* error = std::get_if<SpeechError>(&made)) {
    transcriber_->fail(error->message);
    return *error;
  }
  auto recognizer = std::shared_ptr<Recognizer>(std::move(std::get<0>(made)));
  std::lock_guard lock(mutex_);
  if (task_ || cancelled_) return SpeechError{"the analyzer was started already or cancelled"};
  task_ = Task::trySpawn(
      [this, input, recognizer](std::stop_token stop) mutable {
        run(stop, input, std::move(recognizer));
      },
      "analyzer");
  if (!task_) {
    transcriber_->fail("no analyzer task");
    return SpeechError{"no analyzer task"};
  }
  return std::nullopt;
}

std::optional<SpeechError> StreamingAnalyzer::finalizeAndFinishThroughEndOfInput() {
  std::unique_lock lock(mutex_);
  if (!task_ && !cancelled_) return SpeechError{"the analyzer was not started"};
  changed_.wait(lock, [&] { return done_; });
  return error_;
}

void StreamingAnalyzer::cancelAndFinishNow() {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    task = task_;
  }
  if (task) {
    task->cancel();
    task->wait();  // a no-op on the task's own thread
  } else {
    transcriber_->end();
    finished(std::nullopt);
  }
}

void StreamingAnalyzer::finished(std::optional<SpeechError> error) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

void StreamingAnalyzer::run(std::stop_token stop, std::shared_ptr<InputQueue> input,
                            std::shared_ptr<Recognizer> recognizer) {
  SpeechDetector detector(detection_);
  std::vector<int16_t> pending;  // samples short of a whole frame
  std::vector<int16_t> feed;     // samples of the utterance not yet given
  std::optional<Utterance> utterance;
  uint64_t samplesSeen = 0;  // samples of whole frames pushed to the detector
  std::optional<SpeechError> failure;

  // Gives `feed` to the recognizer; an utterance the engine finished itself
  // becomes a final result at once.
  auto give = [&]() -> bool {
    if (feed.empty() || !utterance) return true;
    auto accepted = recognizer->accept(feed);
    utterance->fedSamples += feed.size();
    feed.clear();
    if (auto* error = std::get_if<SpeechError>(&accepted)) {
      failure = *error;
      return false;
    }
    const Accepted& a = std::get<Accepted>(accepted);
    if (a.finished) {
      transcriber_->push(finalResult(*a.finished, *utterance));
      utterance->segmentSample = utterance->startSample + utterance->fedSamples;
      utterance->hypothesis.clear();
    }
    return true;
  };
  auto report = [&]() -> bool {
    if (!utterance) return true;
    auto hypothesis = recognizer->hypothesis();
    if (auto* error = std::get_if<SpeechError>(&hypothesis)) {
      failure = *error;
      return false;
    }
    std::string& text = std::get<std::string>(hypothesis);
    if (text == utterance->hypothesis) return true;
    utterance->hypothesis = text;
    const double start = double(utterance->segmentSample) / kRate;
    const double now = double(utterance->startSample + utterance->fedSamples) / kRate;
    transcriber_->push(TranscriptionResult{std::move(text), false, start, now - start});
    return true;
  };
  // Ends the utterance with its line; one that was noise all along (the
  // detector's floor caught up with it) gives none, and an interim text
  // already given for it is taken back.
  auto endUtterance = [&](bool noise = false) -> bool {
    if (!give()) return false;
    auto said = recognizer->endUtterance();
    if (auto* error = std::get_if<SpeechError>(&said)) {
      failure = *error;
      return false;
    }
    if (!noise) {
      transcriber_->push(finalResult(std::get<RecognizedUtterance>(said), *utterance));
    } else if (!utterance->hypothesis.empty()) {
      const double start = double(utterance->segmentSample) / kRate;
      const double now = double(utterance->startSample + utterance->fedSamples) / kRate;
      transcriber_->push(TranscriptionResult{"", false, start, now - start});
    }
    utterance.reset();
    return true;
  };
  auto frame = [&](std::span<const int16_t> samples) -> bool {
    SpeechDetector::Step step = detector.push(samples);
    samplesSeen += samples.size();
    if (step.started) {
      if (auto error = recognizer->beginUtterance()) {
        failure = *error;
        return false;
      }
      utterance = Utterance{};
      utterance->startSample = step.utteranceStartFrame * SpeechDetector::kFrameSamples;
      utterance->segmentSample = utterance->startSample;
      feed = std::move(step.preRoll);
    }
    if (step.inUtterance) feed.insert(feed.end(), samples.begin(), samples.end());
    if (step.ended) return endUtterance(step.noise);
    return true;
  };

  while (!failure) {
    std::optional<AnalyzerInput> item = input->next(stop);
    if (!item) break;
    const PcmBuffer& buffer = item->buffer;
    if (!(buffer.format() == kEngineFormat)) {
      failure = SpeechError{"audio in a format the engine was not made for"};
      break;
    }
    const size_t count = buffer.frameLength();
    const size_t before = pending.size();
    pending.resize(before + count);
    std::memcpy(pending.data() + before, buffer.channelData(0), count * sizeof(int16_t));
    size_t used = 0;
    while (!failure && pending.size() - used >= SpeechDetector::kFrameSamples) {
      frame(std::span<const int16_t>(pending.data() + used, SpeechDetector::kFrameSamples));
      used += SpeechDetector::kFrameSamples;
    }
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(used));
    if (!failure && give()) report();
  }

  if (failure) {
    transcriber_->fail(failure->message);
    // The contract still holds: finishing waits for the end of the input.
    while (input->next(stop)) {
    }
    finished(failure);
    return;
  }
  if (stop.stop_requested()) {
    // Cancelled: what was not decoded is dropped.
    transcriber_->end();
    finished(std::nullopt);
    return;
  }
  // The end of the input ends the utterance in progress, with the last
  // samples that did not fill a frame.
  if (utterance) {
    feed.insert(feed.end(), pending.begin(), pending.end());
    if (!endUtterance()) {
      transcriber_->fail(failure->message);
      finished(failure);
      return;
    }
  }
  transcriber_->end();
  finished(std::nullopt);
}

}  // namespace pelko::transcription
