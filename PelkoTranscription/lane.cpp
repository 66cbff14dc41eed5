#include "PelkoTranscription/lane.h"

#include <cstdint>
#include <limits>

#include "PelkoTranscription/buffer_converter.h"
#include "PelkoTranscription/locale.h"
#include "lib/utf8/utf8.h"

namespace pelko::transcription {
namespace {

// The lane's offset plus a result's time, held at the 64-bit limits like
// the time itself instead of wrapping around.
int64_t plusOffset(int64_t offsetMs, int64_t ms) {
  int64_t sum;
  if (!__builtin_add_overflow(offsetMs, ms, &sum)) return sum;
  return ms > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

struct Lane::Conversion {
  explicit Conversion(AudioFormat target) : converter(target) {}
  std::mutex lock;
  BufferConverter converter;  // guarded by lock
  bool flushed = false;       // guarded by lock
};

TranscriberSettings Lane::transcriberSettings() {
  return TranscriberSettings{std::string(kTranscriptionLocale), true, true};
}

std::shared_ptr<Transcriber> Lane::transcriber(SpeechEngine& engine) {
  return engine.makeTranscriber(transcriberSettings());
}

std::variant<std::shared_ptr<Lane>, LaneError> Lane::start(Speaker speaker,
                                                           std::unique_ptr<AudioSource> source,
                                                           std::shared_ptr<LineOutput> output,
                                                           SpeechEngine& engine,
                                                           LaneTiming timing) {
  std::shared_ptr<Transcriber> transcriber = Lane::transcriber(engine);
  if (!transcriber) return SpeechError{"no transcriber"};
  std::shared_ptr<Analyzer> analyzer = engine.makeAnalyzer(transcriber);
  if (!analyzer) return SpeechError{"no analyzer"};

  std::optional<AudioFormat> format = engine.bestAvailableAudioFormat(*transcriber);
  if (!format) return SourceError::unsupportedFormat();

  auto input = std::make_shared<InputQueue>();
  int64_t offsetMs = roundedMillis(timing.now() - output->startedAt());

  auto reader = Task::trySpawn(
      [transcriber, speaker, output, offsetMs](std::stop_token stop) {
        read(stop, transcriber, speaker, output, offsetMs);
      },
      "reader");
  if (!reader) return SpeechError{"no reader task"};

  if (auto error = analyzer->start(input)) {
    // The reader ends with the results; as nothing will be analysed, it is
    // cancelled and waited for when its handle goes.
    return *error;
  }

  auto conversion = std::make_shared<Conversion>(*format);
  std::shared_ptr<Lane> lane(new Lane(speaker, std::move(source), analyzer, input, reader,
                                      conversion, offsetMs, timing.readerDeadline));

  // The callback owns the converter and the producer end; the lane it knows
  // only weakly, so the source (which the lane owns) never keeps it alive.
  std::weak_ptr<InputFlag> flag = lane->flag_;
  OnBuffer onBuffer = [conversion, input, flag](const PcmView& buffer) {
    std::optional<PcmBuffer> converted;
    {
      std::lock_guard lock(conversion->lock);
      if (conversion->flushed) return;
      converted = conversion->converter.convert(buffer);
    }
    if (!converted) return;
    if (auto held = flag.lock()) {
      std::lock_guard lock(held->lock);
      held->hasReceivedInput = true;
    }
    input->put(AnalyzerInput{std::move(*converted)});  // refused once finished
  };

  if (auto error = lane->source_->start(std::move(onBuffer))) {
    lane->source_->stop();
    input->finish();
    analyzer->cancelAndFinishNow();
    return *error;
  }
  return lane;
}

Lane::Lane(Speaker speaker, std::unique_ptr<AudioSource> source, std::shared_ptr<Analyzer> analyzer,
           std::shared_ptr<InputQueue> input, std::shared_ptr<Task> reader,
           std::shared_ptr<Conversion> conversion, int64_t offsetMs,
           std::chrono::nanoseconds readerDeadline)
    : speaker_(speaker),
      source_(std::move(source)),
      analyzer_(std::move(analyzer)),
      input_(std::move(input)),
      reader_(std::move(reader)),
      conversion_(std::move(conversion)),
      offsetMs_(offsetMs),
      readerDeadline_(readerDeadline) {}

Lane::~Lane() = default;

void Lane::read(std::stop_token stop, std::shared_ptr<Transcriber> transcriber, Speaker speaker,
                std::shared_ptr<LineOutput> output, int64_t offsetMs) {
  const Emitter& emitter = output->emitter();
  while (true) {
    NextResult next = transcriber->nextResult(stop);
    if (std::holds_alternative<ResultsEnded>(next)) return;
    if (std::holds_alternative<ResultsFailed>(next)) {
      if (!stop.stop_requested()) emitter.send(Message::sourceFailed(speaker));
      return;
    }
    const auto& result = std::get<TranscriptionResult>(next);
    std::string text(trimmed(result.text));
    if (!result.isFinal) {
      emitter.send(Message::partial(speaker, std::move(text)));
      continue;
    }
    if (text.empty()) continue;
    // Text that is not UTF-8 could not be sent: it is repaired before it
    // takes a line number, so the numbering has no gaps.
    if (!utf8::is_valid(text)) text = utf8::replacing_invalid(text);
    Line line;
    line.startedMs = plusOffset(offsetMs, roundedMillis(result.startSeconds));
    line.endedMs =
        plusOffset(offsetMs, roundedMillis(result.startSeconds + result.durationSeconds));
    line.seq = output->takeSeq();
    line.speaker = speaker;
    line.text = std::move(text);
    emitter.send(Message::segment(std::move(line)));
  }
}

bool Lane::hasReceivedInput() const {
  std::lock_guard lock(flag_->lock);
  return flag_->hasReceivedInput;
}

void Lane::stopInput() {
  source_->stop();
  // The audio the converter still holds back is the end of what was said:
  // it goes to the analyzer too.
  std::optional<PcmBuffer> rest;
  {
    std::lock_guard lock(conversion_->lock);
    if (!conversion_->flushed) rest = conversion_->converter.flush();
    conversion_->flushed = true;
  }
  if (rest) {
    {
      std::lock_guard lock(flag_->lock);
      flag_->hasReceivedInput = true;
    }
    input_->put(AnalyzerInput{std::move(*rest)});
  }
  input_->finish();  // what is queued stays and will be analysed
  if (hasReceivedInput()) return;
  auto analyzer = analyzer_;
  auto task =
      Task::trySpawn([analyzer](std::stop_token) { analyzer->cancelAndFinishNow(); }, "cancel");
  // Without a task of its own the cancellation runs here.
  if (!task) {
    analyzer->cancelAndFinishNow();
    return;
  }
  std::lock_guard lock(cancelLock_);
  cancelTask_ = std::move(task);
}

void Lane::finish() {
  analyzer_->finalizeAndFinishThroughEndOfInput();  // a failure changes nothing here
  auto reader = reader_;
  auto deadline = Task::trySpawn(
      [reader, limit = readerDeadline_](std::stop_token stop) {
        sleepFor(stop, limit);
        reader->cancel();
      },
      "deadline");
  if (!deadline) {
    // The same deadline, kept here.
    if (!reader->waitFor(readerDeadline_)) reader->cancel();
    reader->wait();
    return;
  }
  reader->wait();
  deadline->cancel();
}

void Lane::forceEnd() {
  analyzer_->cancelAndFinishNow();
  reader_->cancel();
}

}  // namespace pelko::transcription
