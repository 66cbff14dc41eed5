// The audio source of the speaker `others`: what every application plays,
// recorded from the monitor of the sound server's default sink as stereo
// interleaved buffers in the monitor's own rate and sample type (the server
// mixes a surround sink down to two channels).
//
//   auto made = SystemAudioSource::create([] { reportLost(); });
//   if (auto* error = std::get_if<SourceError>(&made)) ...;
//   auto& source = std::get<std::unique_ptr<SystemAudioSource>>(made);
//   source->start([](const PcmView& buffer) { convert(buffer); });
//   ...
//   source->stop();
//
// The source keeps recording the sink it was created on. A change of the
// default sink reports the source lost (once per change), as does the server
// going away or the sink or the stream failing (once); capture goes on, or
// ends, but is never moved to another sink.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "PelkoTranscription/audio_source.h"
#include "PelkoTranscription/pulse_client.h"

namespace pelko::transcription {

class SystemAudioSource final : public AudioSource {
 public:
  // Connects to the server and finds the default sink and its monitor's
  // format. Nothing is left behind by a failure.
  static std::variant<std::unique_ptr<SystemAudioSource>, SourceError> create(OnLost onLost);
  ~SystemAudioSource() override;

  // Records the monitor and listens for changes of the default sink. Buffers
  // and losses arrive on the source's own mainloop thread,
  // "pelko.system-audio", one call at a time.
  std::optional<SourceError> start(OnBuffer onBuffer) override;
  // Removes the listener, then the capture, then the connection.
  void stop() override;

  const AudioFormat& format() const { return format_; }
  const std::string& sinkName() const { return sink_; }

 private:
  SystemAudioSource(std::unique_ptr<PulseClient> client, AudioFormat format, pa_sample_spec spec,
                    std::string sink, std::string monitor, OnLost onLost);

  static void readable(pa_stream* stream, size_t bytes, void* self);
  static void streamState(pa_stream* stream, void* self);
  static void serverEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                          void* self);
  static void serverAnswer(pa_context* context, const pa_server_info* info, void* self);
  // The server, the sink or the stream broke down: reported once.
  void broken();

  std::unique_ptr<PulseClient> client_;
  const AudioFormat format_;
  const pa_sample_spec spec_;
  const std::string sink_;
  const std::string monitor_;
  const OnLost onLost_;

  // Guarded by the mainloop lock.
  std::shared_ptr<const OnBuffer> onBuffer_;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);  // false once stopped
  pa_stream* stream_ = nullptr;
  bool listening_ = false;
  pa_operation* query_ = nullptr;  // the server's settings, asked after a change
  bool askAgain_ = false;          // a change came while the query was out
  std::string defaultSink_;        // the default sink last seen
  bool brokenReported_ = false;
};

}  // namespace pelko::transcription
