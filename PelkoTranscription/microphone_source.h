// The audio source of the speaker `me`: the sound server's default source
// (`@DEFAULT_SOURCE@`), recorded in that source's own sample type, rate and
// channels as interleaved buffers of about 4096 frames.
//
//   auto made = MicrophoneSource::create([] { reportLost(); });
//   auto& source = std::get<std::unique_ptr<MicrophoneSource>>(made);
//   source->start([](const PcmView& buffer) { convert(buffer); });
//   ...
//   source->stop();
//
// The record stream asks the server for voice processing (echo cancellation
// and noise suppression: "media.role" "phone", "filter.want" "echo-cancel");
// a server that has none records without it.
//
// Start, stop and every restart run one at a time on the source's queue, a
// thread named "pelko.microphone"; start and stop wait for it. When the
// default source changes, or the format of the recorded source does, or the
// recording breaks off (the source removed, the server gone), the source
// records again from the default source in its format of that moment. Only
// a restart that fails reports the source lost, once per failure; a later
// change whose restart succeeds resumes capture silently. Buffers arrive on
// the source's connection thread ("pelko.mic-input"), one call at a time;
// losses on the queue.
#pragma once

#include <memory>
#include <variant>

#include "PelkoTranscription/audio_source.h"

namespace pelko::transcription {

class MicrophoneSource final : public AudioSource {
 public:
  // Fails only when the queue's thread cannot be made.
  static std::variant<std::unique_ptr<MicrophoneSource>, SourceError> create(OnLost onLost);
  // Stops first.
  ~MicrophoneSource() override;
  MicrophoneSource(const MicrophoneSource&) = delete;
  MicrophoneSource& operator=(const MicrophoneSource&) = delete;

  // Records the default source. On an error nothing records and nothing
  // listens for changes.
  std::optional<SourceError> start(OnBuffer onBuffer) override;
  // Removes the listener, then the recording, then the connection. After it
  // no change restarts anything.
  void stop() override;

  // The format of the recording now; nothing when none runs. For tests.
  std::optional<AudioFormat> format() const;

 private:
  struct Core;
  explicit MicrophoneSource(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace pelko::transcription
