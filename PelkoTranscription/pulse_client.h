// A connection to the sound server (the PulseAudio client API, which
// PipeWire serves too) with a mainloop thread of its own, and the few
// synchronous questions the audio sources ask it.
//
//   auto made = PulseClient::connect("pelko.system-audio");
//   auto client = std::get<std::unique_ptr<PulseClient>>(std::move(made));
//   PulseClient::Lock lock(*client);
//   auto server = client->serverInfo(lock);   // default sink and source
//
// Every call into the client API happens with the mainloop locked (Lock),
// except from the mainloop thread itself, where the lock is already held.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PelkoTranscription/audio_format.h"
#include "PelkoTranscription/source_error.h"

namespace pelko::transcription {

// The format of a server sample spec, or nothing for one the converter
// cannot read (a-law, mu-law, invalid).
std::optional<AudioFormat> audioFormat(const pa_sample_spec& spec);

// Hands what `stream` has ready to `deliver`, one fragment at a time, and
// drops each from the stream. `deliver` answers false when the stream was
// closed during the call; then reading ends at once (and so does this,
// with false). Called in a stream's read callback.
bool readStream(pa_stream* stream, const AudioFormat& format,
                const std::function<bool(const PcmView&)>& deliver);

class PulseClient {
 public:
  class Lock {
   public:
    explicit Lock(PulseClient& client);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  struct ServerInfo {
    std::string defaultSink;
    std::string defaultSource;
  };
  struct DeviceInfo {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string monitorSource;  // sinks only
    pa_sample_spec spec{};
    pa_channel_map map{};
  };

  // Starts the mainloop thread (named `threadName`) and connects to the
  // default server, without spawning one. An error is the client API's error
  // code.
  static std::variant<std::unique_ptr<PulseClient>, SourceError> connect(const char* threadName);

  // Disconnects and ends the mainloop thread. From the mainloop thread
  // itself (an owner dropped inside a callback), the thread is ended from a
  // thread of its own.
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool inLoopThread() const;
  // The connection has failed or ended (the server went away).
  bool isBroken(Lock&) const;
  // The last error of the connection, as a SourceError.
  SourceError lastError() const;

  // Questions to the server; each waits for its answer. The lock must be
  // held, and the caller must not be the mainloop thread.
  std::variant<ServerInfo, SourceError> serverInfo(Lock&);
  std::variant<DeviceInfo, SourceError> sinkInfo(Lock&, const std::string& name);
  std::variant<DeviceInfo, SourceError> sourceInfo(Lock&, const std::string& name);
  // Waits until `stream` is ready or has failed.
  std::optional<SourceError> waitReady(Lock&, pa_stream* stream);
  // Wakes those waiting in the calls above (state callbacks call it).
  void signal();
  // Called on the mainloop thread, lock held, once the connection has
  // failed or ended (the server went away). Set with the lock held.
  void setOnBroken(Lock&, std::function<void()> onBroken);

 private:
  PulseClient() = default;
  // Waits for an operation's answer; false when the connection broke.
  bool wait(pa_operation* operation);

  static void contextState(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> onBroken_;  // mainloop lock
  bool broken_ = false;             // mainloop lock
};

}  // namespace pelko::transcription
