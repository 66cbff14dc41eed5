/*
 * Wraps one PulseAudio threaded mainloop and one context. connect starts the loop thread and
 * blocks until the context is ready. Each query sends an operation and sleeps in
 * pa_threaded_mainloop_wait until its callback calls signal. contextState wakes those waiters on
 * every state change and reports the first failure through onBroken_. Callers hold a Lock around
 * every call, and the destructor tears down from either side of the loop thread, while audioFormat
 * and readStream turn server sample specs and stream fragments into AudioFormat and PcmView.
 */
#include "PelkoTranscription/pulse_client.h"

#include <cerrno>
#include <thread>

namespace pelko::transcription {

// Both byte orders of a layout map to one sample type, and byte order is set separately below; for
// example, S24BE gives kInt24 with kBig. A-law, mu-law and any other unlisted format give nothing.
std::optional<AudioFormat> audioFormat(const pa_sample_spec& spec) {
  if (!pa_sample_spec_valid(&spec)) return std::nullopt;
  AudioFormat format;
  format.sampleRate = spec.rate;
  format.channels = spec.channels;
  format.interleaved = true;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      format.sampleType = SampleType::kUInt8;
      break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      format.sampleType = SampleType::kInt16;
      break;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
      format.sampleType = SampleType::kInt24;
      break;
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      format.sampleType = SampleType::kInt24In32;
      break;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      format.sampleType = SampleType::kInt32;
      break;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      format.sampleType = SampleType::kFloat32;
      break;
    default:
      return std::nullopt;
  }
  // Only a result of 1 from pa_sample_format_is_be gives kBig; any other result, including one for
  // a format without a byte order, gives kLittle.
  format.byteOrder =
      pa_sample_format_is_be(spec.format) == 1 ? ByteOrder::kBig : ByteOrder::kLittle;
  return format;
}

PulseClient::Lock::Lock(PulseClient& client) : loop_(client.loop()) {
  pa_threaded_mainloop_lock(loop_);
}

PulseClient::Lock::~Lock() {
  pa_threaded_mainloop_unlock(loop_);
}

std::variant<std::unique_ptr<PulseClient>, SourceError> PulseClient::connect(
    const char* threadName) {
  // Each early return below hands the partly made client to its destructor, which skips a null
  // loop or a null context.
  std::unique_ptr<PulseClient> client(new PulseClient());
  client->loop_ = pa_threaded_mainloop_new();
  if (!client->loop_) return SourceError::fromStatus(-ENOMEM);
  client->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(client->loop_), "pelko transcription");
  if (!client->context_) return SourceError::fromStatus(-ENOMEM);
  pa_context_set_state_callback(client->context_, &PulseClient::contextState, client.get());
  // Named before it starts: the thread names itself as it begins (naming a
  // running loop would name the caller's thread instead).
  pa_threaded_mainloop_set_name(client->loop_, threadName);
  if (pa_threaded_mainloop_start(client->loop_) < 0) return SourceError::fromStatus(-EAGAIN);

  // The lock is held from here to the end. pa_threaded_mainloop_wait releases it while asleep, so
  // contextState can run and signal.
  Lock lock(*client);
  // No server is started on the user's behalf: without one, there is no
  // audio to record.
  if (pa_context_connect(client->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return client->lastError();
  }
  // The state callback also fires for the intermediate states on the way to READY, so the state is
  // checked again after each wake-up. A failed or terminated context ends the loop with the
  // context's error.
  while (true) {
    pa_context_state_t state = pa_context_get_state(client->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return client->lastError();
    pa_threaded_mainloop_wait(client->loop_);
  }
  return client;
}

namespace {

void endLoop(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

}  // namespace

PulseClient::~PulseClient() {
  if (!loop_) return;
  // The loop thread already holds the mainloop lock, so the lock is taken only when called from
  // any other thread.
  const bool inThread = inLoopThread();
  if (!inThread) pa_threaded_mainloop_lock(loop_);
  if (context_) {
    // The callback is cleared first, so that disconnecting does not call contextState on a client
    // that is being destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  onBroken_ = nullptr;
  if (inThread) {
    // The loop cannot end itself: a thread of its own stops and frees it
    // once this callback has returned.
    std::thread(endLoop, loop_).detach();
    return;
  }
  pa_threaded_mainloop_unlock(loop_);
  endLoop(loop_);
}

// Combines the flag latched by contextState with the live state, so a failure shows up even before
// its callback has run.
bool PulseClient::isBroken(Lock&) const {
  return broken_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool PulseClient::inLoopThread() const {
  return loop_ && pa_threaded_mainloop_in_thread(loop_);
}

SourceError PulseClient::lastError() const {
  // A zero errno is replaced by PA_ERR_UNKNOWN, so a returned error never carries status 0.
  int error = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
  return SourceError::fromStatus(error != 0 ? error : PA_ERR_UNKNOWN);
}

void PulseClient::signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

void PulseClient::setOnBroken(Lock&, std::function<void()> onBroken) {
  onBroken_ = std::move(onBroken);
}

// Signals on every change so that every waiting loop checks again. broken_ latches, so onBroken_
// runs at most once even if several bad states follow.
void PulseClient::contextState(pa_context* context, void* self) {
  auto* client = static_cast<PulseClient*>(self);
  client->signal();
  pa_context_state_t state = pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state) && !client->broken_) {
    client->broken_ = true;
    if (client->onBroken_) client->onBroken_();
  }
}

// A null operation means the request could not be sent. The wait stops when the context fails,
// because no answer would come. An unfinished operation is cancelled so its callback cannot run
// later against the caller's Answer on the stack.
bool PulseClient::wait(pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

namespace {

// Lives on the caller's stack for one query; the callback fills it and reaches signal through
// client.
struct Answer {
  PulseClient* client;
  std::optional<PulseClient::ServerInfo> server;
  std::optional<PulseClient::DeviceInfo> device;
};

}  // namespace

std::variant<PulseClient::ServerInfo, SourceError> PulseClient::serverInfo(Lock&) {
  Answer answer{this, {}, {}};
  // Signals even when info is null, so wait always wakes. A missing info leaves server empty, and
  // the query then returns lastError.
  auto callback = [](pa_context*, const pa_server_info* info, void* data) {
    auto* a = static_cast<Answer*>(data);
    if (info) {
      a->server = ServerInfo{info->default_sink_name ? info->default_sink_name : "",
                             info->default_source_name ? info->default_source_name : ""};
    }
    a->client->signal();
  };
  if (!wait(pa_context_get_server_info(context_, callback, &answer)) || !answer.server) {
    return lastError();
  }
  return *answer.server;
}

std::variant<PulseClient::DeviceInfo, SourceError> PulseClient::sinkInfo(Lock&,
                                                                         const std::string& name) {
  Answer answer{this, {}, {}};
  // List callbacks run once per entry and once more with eol nonzero. Only the first entry is
  // kept, and only the end-of-list call wakes the waiter.
  auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* a = static_cast<Answer*>(data);
    if (info && !a->device) {
      a->device = DeviceInfo{info->index, info->name ? info->name : "",
                             info->monitor_source_name ? info->monitor_source_name : "",
                             info->sample_spec, info->channel_map};
    }
    if (eol != 0) a->client->signal();
  };
  if (!wait(pa_context_get_sink_info_by_name(context_, name.c_str(), callback, &answer))) {
    return lastError();
  }
  // A lookup that completed without any entry is reported as PA_ERR_NOENTITY.
  if (!answer.device) return SourceError::fromStatus(PA_ERR_NOENTITY);
  return *answer.device;
}

std::variant<PulseClient::DeviceInfo, SourceError> PulseClient::sourceInfo(
    Lock&, const std::string& name) {
  Answer answer{this, {}, {}};
  auto callback = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* a = static_cast<Answer*>(data);
    if (info && !a->device) {
      a->device = DeviceInfo{info->index, info->name ? info->name : "", "", info->sample_spec,
                             info->channel_map};
    }
    if (eol != 0) a->client->signal();
  };
  if (!wait(pa_context_get_source_info_by_name(context_, name.c_str(), callback, &answer))) {
    return lastError();
  }
  if (!answer.device) return SourceError::fromStatus(PA_ERR_NOENTITY);
  return *answer.device;
}

// Also gives up when the context fails, since a stream on a dead context would never reach READY.
std::optional<SourceError> PulseClient::waitReady(Lock&, pa_stream* stream) {
  while (true) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return std::nullopt;
    if (!PA_STREAM_IS_GOOD(state)) return lastError();
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return lastError();
    pa_threaded_mainloop_wait(loop_);
  }
}

bool readStream(pa_stream* stream, const AudioFormat& format,
                const std::function<bool(const PcmView&)>& deliver) {
  // Example: for 48 kHz stereo float32, frameBytes is 8, so a 4100-byte fragment becomes a view of
  // 512 frames and its last 4 bytes are left out. A fragment smaller than one frame is dropped
  // without being delivered.
  const size_t frameBytes = format.bytesPerFrame();
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // A failed peek or an empty buffer means nothing more is readable for now, which is not an
    // error.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return true;
    // No data with a size is a hole in the recording: skipped.
    if (data && bytes >= frameBytes) {
      PcmView view{format, static_cast<uint32_t>(bytes / frameBytes),
                   static_cast<const std::byte*>(data), 0};
      if (!deliver(view)) return false;  // closed inside: the stream is not touched again
    }
    // Every peeked fragment, including a skipped hole, must be dropped, or the next peek returns
    // the same fragment again.
    pa_stream_drop(stream);
  }
  return true;
}

}  // namespace pelko::transcription
