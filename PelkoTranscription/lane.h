// One speaker's speech lane: audio from the speaker's source is converted to
// the analyzer's format and queued for the analyzer; a reader task turns the
// transcriber's results into "partial" messages and numbered "segment" lines
// through the session's shared LineOutput.
//
//   auto started = Lane::start(Speaker::kMe, std::move(source), output, engine);
//   auto lane = std::get<std::shared_ptr<Lane>>(started);   // or a LaneError
//   ...
//   lane->stopInput();   // on stop: no more audio
//   lane->finish();      // until the analyzer and the reader are done
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "PelkoTranscription/audio_source.h"
#include "PelkoTranscription/input_queue.h"
#include "PelkoTranscription/line_output.h"
#include "PelkoTranscription/message.h"
#include "PelkoTranscription/source_error.h"
#include "PelkoTranscription/speech.h"
#include "PelkoTranscription/task.h"

namespace pelko::transcription {

// How long the reader may go on delivering results after the analyzer has
// finalized; then it is cancelled.
inline constexpr std::chrono::nanoseconds kReaderDeadline = std::chrono::seconds(2);

struct LaneTiming {
  std::chrono::nanoseconds readerDeadline = kReaderDeadline;
  // Wall-clock seconds; the lane's offset is measured with it.
  std::function<double()> now = wallClockSeconds;
};

class Lane {
 public:
  // The settings every lane's transcriber (and the preflight's) is made with.
  static TranscriberSettings transcriberSettings();
  // A new transcriber with those settings.
  static std::shared_ptr<Transcriber> transcriber(SpeechEngine& engine);

  // Sets up the lane and starts `source` (not yet started). On an error no
  // capture runs and the source has been stopped if it was started.
  static std::variant<std::shared_ptr<Lane>, LaneError> start(Speaker speaker,
                                                              std::unique_ptr<AudioSource> source,
                                                              std::shared_ptr<LineOutput> output,
                                                              SpeechEngine& engine,
                                                              LaneTiming timing = {});

  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Ends the lane's input: stops the source and finishes the queue. An
  // analyzer that never received audio is cancelled at once (on a task of its
  // own); otherwise it finalizes what it was given. Returns at once.
  void stopInput();

  // Waits until the lane has ended: the analyzer has finalized (which needs
  // stopInput or a cancellation) and the reader has delivered its last
  // results, within the reader deadline. Never fails.
  void finish();

  // The forced end: cancelAndFinishNow on the analyzer (waiting for it),
  // then cancel the reader.
  void forceEnd();

  Speaker speaker() const { return speaker_; }
  int64_t offsetMs() const { return offsetMs_; }
  Analyzer& analyzer() { return *analyzer_; }
  Task& reader() { return *reader_; }
  bool hasReceivedInput() const;

 private:
  // What the buffer callback shares with the lane. The callback holds it
  // only weakly, like the lane itself: it exists exactly as long as the lane.
  struct InputFlag {
    std::mutex lock;
    bool hasReceivedInput = false;
  };
  // The converter of the buffer callback. Its lock is held for one buffer's
  // conversion, and by stopInput to flush it; a buffer after the flush is
  // dropped.
  struct Conversion;

  Lane(Speaker speaker, std::unique_ptr<AudioSource> source, std::shared_ptr<Analyzer> analyzer,
       std::shared_ptr<InputQueue> input, std::shared_ptr<Task> reader,
       std::shared_ptr<Conversion> conversion, int64_t offsetMs,
       std::chrono::nanoseconds readerDeadline);

  // The reader task: results to messages until the results end or fail.
  static void read(std::stop_token stop, std::shared_ptr<Transcriber> transcriber, Speaker speaker,
                   std::shared_ptr<LineOutput> output, int64_t offsetMs);

  const Speaker speaker_;
  std::unique_ptr<AudioSource> source_;
  std::shared_ptr<Analyzer> analyzer_;
  std::shared_ptr<InputQueue> input_;
  std::shared_ptr<Task> reader_;
  std::shared_ptr<Conversion> conversion_;
  std::shared_ptr<InputFlag> flag_ = std::make_shared<InputFlag>();
  const int64_t offsetMs_;
  const std::chrono::nanoseconds readerDeadline_;
  std::mutex cancelLock_;  // guards cancelTask_
  std::shared_ptr<Task> cancelTask_;
};

}  // namespace pelko::transcription
