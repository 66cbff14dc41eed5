/*
 * Records the monitor of the sound server's default sink, as it stood at creation, and reports the
 * source lost when another sink becomes the default or when the stream or the connection fails.
 * create connects a PulseClient, asks the server for its default sink under the client's lock, and
 * keeps that sink's rate and sample type with two channels. start opens a record stream on the
 * monitor, waits for it to become ready, then subscribes to server events. serverEvent and
 * serverAnswer keep at most one server-info query out at a time. stop undoes all of this in
 * reverse order, then drops the client, whose mainloop thread runs every callback here.
 */
#include "PelkoTranscription/system_audio_source.h"

namespace pelko::transcription {
namespace {

// Frames per delivered buffer the source asks the server for.
constexpr uint32_t kBufferFrames = 4096;

}  // namespace

std::variant<std::unique_ptr<SystemAudioSource>, SourceError> SystemAudioSource::create(
    OnLost onLost) {
  auto connected = PulseClient::connect("pelko.system-audio");
  if (auto* error = std::get_if<SourceError>(&connected)) return *error;
  auto client = std::move(std::get<std::unique_ptr<PulseClient>>(connected));

  PulseClient::DeviceInfo sink;
  {
    PulseClient::Lock lock(*client);
    auto server = client->serverInfo(lock);
    if (auto* error = std::get_if<SourceError>(&server)) return *error;
    const std::string& name = std::get<PulseClient::ServerInfo>(server).defaultSink;
    // A server with no default sink leaves nothing to record, so the failure is reported as a
    // missing entity.
    if (name.empty()) return SourceError::fromStatus(PA_ERR_NOENTITY);
    auto found = client->sinkInfo(lock, name);
    if (auto* error = std::get_if<SourceError>(&found)) return *error;
    sink = std::get<PulseClient::DeviceInfo>(found);
  }
  // Only the channel count is changed: a 48000 Hz six-channel sink gives a 48000 Hz stereo spec,
  // and the server does the mixing.
  pa_sample_spec spec = sink.spec;
  spec.channels = 2;
  std::optional<AudioFormat> format = audioFormat(spec);
  // No AudioFormat means the sink's sample type can't be represented, and a sink without a monitor
  // gives nothing to capture. Both fail as unsupported.
  if (!format || sink.monitorSource.empty()) return SourceError::unsupportedFormat();
  return std::unique_ptr<SystemAudioSource>(new SystemAudioSource(
      std::move(client), *format, spec, sink.name, sink.monitorSource, std::move(onLost)));
}

SystemAudioSource::SystemAudioSource(std::unique_ptr<PulseClient> client, AudioFormat format,
                                     pa_sample_spec spec, std::string sink, std::string monitor,
                                     OnLost onLost)
    : client_(std::move(client)),
      format_(format),
      spec_(spec),
      sink_(std::move(sink)),
      monitor_(std::move(monitor)),
      onLost_(std::move(onLost)),
      defaultSink_(sink_) {}

SystemAudioSource::~SystemAudioSource() {
  stop();
}

std::optional<SourceError> SystemAudioSource::start(OnBuffer onBuffer) {
  // stop resets client_, so a source cannot be started again after it has been stopped.
  if (!client_) return SourceError::fromStatus(PA_ERR_BADSTATE);
  PulseClient::Lock lock(*client_);
  pa_context* context = client_->context();
  // Held through a shared pointer so that readable can keep its own reference alive for a whole
  // callback, even if stop clears this member meanwhile.
  onBuffer_ = std::make_shared<const OnBuffer>(std::move(onBuffer));

  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  stream_ = pa_stream_new(context, "pelko system audio", &spec_, &stereo);
  if (!stream_) return client_->lastError();
  pa_stream_set_state_callback(stream_, &SystemAudioSource::streamState, this);
  pa_stream_set_read_callback(stream_, &SystemAudioSource::readable, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
  // Asks the server for reads of 4096 frames. With 8 bytes per frame that is 32768 bytes. The -1
  // fields leave the other limits to the server.
  attributes.fragsize = static_cast<uint32_t>(kBufferFrames * format_.bytesPerFrame());
  // DONT_MOVE: the stream ends with its sink instead of following the server
  // to another one.
  if (pa_stream_connect_record(
          stream_, monitor_.c_str(), &attributes,
          static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0) {
    return client_->lastError();
  }
  // On failure stream_ stays set, and stop, called by the destructor, disconnects and releases it.
  if (auto error = client_->waitReady(lock, stream_)) return error;

  // The listener: every change of the server's settings, of which only a
  // new default sink counts; and the connection breaking down.
  listening_ = true;
  // Connection failures go through broken(), which reports a loss at most once.
  client_->setOnBroken(lock, [this] { broken(); });
  pa_context_set_subscribe_callback(context, &SystemAudioSource::serverEvent, this);
  // The subscription's operation is not followed, so its handle is released at once. A null result
  // leaves the source recording but blind to sink changes.
  if (pa_operation* subscribed =
          pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
    pa_operation_unref(subscribed);
  }
  return std::nullopt;
}

void SystemAudioSource::stop() {
  if (!client_) return;
  {
    // From the mainloop thread (an owner dropped inside a callback) the lock
    // is already held.
    std::optional<PulseClient::Lock> lock;
    if (!client_->inLoopThread()) lock.emplace(*client_);
    pa_context* context = client_->context();
    if (listening_) {
      listening_ = false;
      // The callback is cleared before unsubscribing, so serverEvent can no longer run with a
      // source that is stopping.
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      if (pa_operation* unsubscribed =
              pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr)) {
        pa_operation_unref(unsubscribed);
      }
      // A query still out would call serverAnswer with this source after it is gone. Cancelling it
      // prevents that.
      if (query_) {
        pa_operation_cancel(query_);
        pa_operation_unref(query_);
        query_ = nullptr;
      }
    }
    if (lock) client_->setOnBroken(*lock, nullptr);
    if (stream_) {
      // Callbacks are cleared before disconnecting, so the state change caused by the disconnect
      // does not reach streamState.
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    // A readable call already running keeps its own copies of both. It sees open_ turn false after
    // its current buffer and reads no further.
    onBuffer_ = nullptr;
    *open_ = false;
  }
  // This runs after the block, because the lock belongs to the client and must be released before
  // the client is destroyed.
  client_.reset();  // the connection and the mainloop thread
}

void SystemAudioSource::readable(pa_stream* stream, size_t, void* self) {
  auto* source = static_cast<SystemAudioSource*>(self);
  // Both are held for the call: the source may be stopped, even destroyed,
  // by its owner from inside the callback.
  std::shared_ptr<const OnBuffer> onBuffer = source->onBuffer_;
  std::shared_ptr<const bool> open = source->open_;
  // Without a callback the data is left unread in the stream.
  if (!onBuffer || !*onBuffer) return;
  // After each buffer, the lambda answers whether the source is still open. A stop made from
  // inside onBuffer therefore shows up here.
  readStream(stream, source->format_, [&](const PcmView& view) {
    (*onBuffer)(view);
    return *open;
  });
}

void SystemAudioSource::streamState(pa_stream* stream, void* self) {
  auto* source = static_cast<SystemAudioSource*>(self);
  // Wakes any thread waiting on the client, such as the wait in start.
  source->client_->signal();
  // listening_ is set only after start has finished waiting, so a stream that fails while starting
  // comes back as start's error and not as a loss.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && source->listening_) source->broken();
}

void SystemAudioSource::broken() {
  // brokenReported_ is never cleared, so breakdowns are reported once in total. Sink changes in
  // serverAnswer are reported once per change.
  if (!listening_ || brokenReported_) return;
  brokenReported_ = true;
  if (onLost_) onLost_();
}

void SystemAudioSource::serverEvent(pa_context* context, pa_subscription_event_type_t, uint32_t,
                                    void* self) {
  auto* source = static_cast<SystemAudioSource*>(self);
  if (!source->listening_) return;
  // Only one query is out at a time. Three events arriving while it is out lead to a single
  // follow-up query.
  if (source->query_) {
    source->askAgain_ = true;
    return;
  }
  source->query_ = pa_context_get_server_info(context, &SystemAudioSource::serverAnswer, source);
}

void SystemAudioSource::serverAnswer(pa_context* context, const pa_server_info* info, void* self) {
  auto* source = static_cast<SystemAudioSource*>(self);
  // The finished operation's reference is dropped and query_ cleared, so stop does not cancel an
  // operation that has already completed.
  if (source->query_) {
    pa_operation_unref(source->query_);
    source->query_ = nullptr;
  }
  if (!source->listening_) return;
  // The server reports every change of its settings alike: only a default
  // sink other than the last one seen is a change of the output.
  if (info) {
    // A null name becomes empty and is compared like any other name.
    std::string now = info->default_sink_name ? info->default_sink_name : "";
    if (now != source->defaultSink_) {
      source->defaultSink_ = now;
      if (source->onLost_) source->onLost_();
    }
  }
  // The follow-up query is sent from inside the answer, so the last change in a burst is still
  // seen.
  if (source->askAgain_ && source->listening_) {
    source->askAgain_ = false;
    source->query_ = pa_context_get_server_info(context, &SystemAudioSource::serverAnswer, source);
  }
}

}  // namespace pelko::transcription
