#include "PelkoTranscription/microphone_source.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "PelkoTranscription/pulse_client.h"
#include "PelkoTranscription/serial_queue.h"

namespace pelko::transcription {
namespace {

// Frames per delivered buffer the source asks the server for.
constexpr uint32_t kBufferFrames = 4096;

// The source whose buffer this thread is delivering, if any.
thread_local const void* delivering = nullptr;

bool sameFormat(const pa_sample_spec& spec, const pa_channel_map& map, const pa_sample_spec& other,
                const pa_channel_map& otherMap) {
  return pa_sample_spec_equal(&spec, &other) && pa_channel_map_equal(&map, &otherMap);
}

}  // namespace

struct MicrophoneSource::Core : std::enable_shared_from_this<Core> {
  explicit Core(OnLost lost) : onLost(std::move(lost)) {}
  ~Core() {
    queue.reset();  // what is still queued finds the source gone
    client.reset();
  }

  // On the queue. Each returns an error, or nothing when it succeeded.
  std::optional<SourceError> start(OnBuffer onBuffer);
  void stop();
  void restart();
  std::optional<SourceError> connect();
  std::optional<SourceError> openStream();

  // With the mainloop lock held.
  void listen(PulseClient::Lock&);
  void unlisten();
  void closeStream();
  void scheduleRestart();
  void watchDevice(uint32_t index);

  static void readable(pa_stream* stream, size_t, void* self);
  static void streamState(pa_stream* stream, void* self);
  static void streamMoved(pa_stream* stream, void* self);
  static void serverEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                          void* self);
  static void serverAnswer(pa_context*, const pa_server_info* info, void* self);
  static void deviceAnswer(pa_context*, const pa_source_info* info, int eol, void* self);

  const OnLost onLost;
  std::unique_ptr<SerialQueue> queue;

  // Only on the queue.
  bool started = false;  // between start and stop
  std::shared_ptr<const OnBuffer> given;
  std::unique_ptr<PulseClient> client;

  // With the mainloop lock of `client` held.
  bool listening = false;                   // the listener is on `client`
  std::shared_ptr<const OnBuffer> deliver;  // null once closed
  std::shared_ptr<bool> open;               // the stream's: false once closed
  pa_stream* stream = nullptr;
  AudioFormat streamFormat;
  std::string defaultSource;  // the default source last seen
  // The source the stream records from and its format (which a move of the
  // stream, to an echo canceller for instance, changes without a restart).
  uint32_t device = PA_INVALID_INDEX;
  bool deviceKnown = false;
  pa_sample_spec deviceSpec{};
  pa_channel_map deviceMap{};

  std::atomic<bool> restartQueued{false};

  mutable std::mutex formatLock;
  std::optional<AudioFormat> format;  // guarded by formatLock
};

std::variant<std::unique_ptr<MicrophoneSource>, SourceError> MicrophoneSource::create(
    OnLost onLost) {
  auto core = std::make_shared<Core>(std::move(onLost));
  core->queue = SerialQueue::create("pelko.microphone");
  if (!core->queue) return SourceError::fromStatus(EAGAIN);
  return std::unique_ptr<MicrophoneSource>(new MicrophoneSource(std::move(core)));
}

MicrophoneSource::MicrophoneSource(std::shared_ptr<Core> core) : core_(std::move(core)) {}

MicrophoneSource::~MicrophoneSource() {
  const bool inLoop = delivering == core_.get();
  if (!inLoop && !core_->queue->onQueue()) {
    stop();
    return;
  }
  // Dropped from the source's own threads (inside a buffer or a loss): the
  // queue cannot be waited for here. Nothing more is delivered, and a thread
  // of its own stops the source and lets it go.
  if (inLoop) {
    core_->deliver = nullptr;
    if (core_->open) *core_->open = false;
  }
  try {
    std::thread([core = std::move(core_)]() mutable {
      core->queue->run([&] { core->stop(); });
      core.reset();
    }).detach();
  } catch (...) {
    // No thread to finish with: the source stays as it is, delivering nothing.
    new std::shared_ptr<Core>(std::move(core_));
  }
}

std::optional<SourceError> MicrophoneSource::start(OnBuffer onBuffer) {
  std::optional<SourceError> error;
  core_->queue->run([&] { error = core_->start(std::move(onBuffer)); });
  return error;
}

void MicrophoneSource::stop() {
  core_->queue->run([&] { core_->stop(); });
}

std::optional<AudioFormat> MicrophoneSource::format() const {
  std::lock_guard lock(core_->formatLock);
  return core_->format;
}

std::optional<SourceError> MicrophoneSource::Core::start(OnBuffer onBuffer) {
  started = true;
  given = std::make_shared<const OnBuffer>(std::move(onBuffer));
  if (auto error = connect()) return error;
  if (auto error = openStream()) return error;
  PulseClient::Lock lock(*client);
  listen(lock);
  return std::nullopt;
}

void MicrophoneSource::Core::stop() {
  started = false;
  given = nullptr;
  if (client) {
    PulseClient::Lock lock(*client);
    unlisten();
    closeStream();
  }
  client.reset();  // the connection and its thread
  std::lock_guard lock(formatLock);
  format.reset();
}

void MicrophoneSource::Core::restart() {
  if (client) {
    // Under the lock: what the loop reports in the same breath (the
    // connection failing, then its stream) is served by this restart.
    PulseClient::Lock lock(*client);
    restartQueued = false;
  } else {
    restartQueued = false;
  }
  if (!started) return;  // stopped meanwhile
  std::optional<SourceError> error = connect();
  if (!error) {
    {
      PulseClient::Lock lock(*client);
      listen(lock);  // on a new connection, the listener anew
    }
    error = openStream();
  }
  // Only a restart that fails is a loss; capture stays off until a later
  // change restarts it.
  if (error && onLost) onLost();
}

std::optional<SourceError> MicrophoneSource::Core::connect() {
  if (client) {
    PulseClient::Lock lock(*client);
    if (!client->isBroken(lock)) return std::nullopt;
    unlisten();
    closeStream();
  }
  client.reset();
  listening = false;
  auto connected = PulseClient::connect("pelko.mic-input");
  if (auto* error = std::get_if<SourceError>(&connected)) return *error;
  client = std::move(std::get<std::unique_ptr<PulseClient>>(connected));
  return std::nullopt;
}

std::optional<SourceError> MicrophoneSource::Core::openStream() {
  PulseClient::Lock lock(*client);
  closeStream();
  {
    std::lock_guard formatGuard(formatLock);
    format.reset();
  }
  // The default source and its format of this moment.
  auto server = client->serverInfo(lock);
  if (auto* error = std::get_if<SourceError>(&server)) return *error;
  const std::string name = std::get<PulseClient::ServerInfo>(server).defaultSource;
  defaultSource = name;
  if (name.empty()) return SourceError::fromStatus(PA_ERR_NOENTITY);
  auto found = client->sourceInfo(lock, name);
  if (auto* error = std::get_if<SourceError>(&found)) return *error;
  const PulseClient::DeviceInfo& info = std::get<PulseClient::DeviceInfo>(found);
  std::optional<AudioFormat> captured = audioFormat(info.spec);
  if (!captured) return SourceError::unsupportedFormat();

  // Voice processing: the server puts an echo canceller (with noise
  // suppression) in front of the stream where it has one.
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
  pa_proplist_sets(properties, PA_PROP_FILTER_WANT, "echo-cancel");
  stream = pa_stream_new_with_proplist(client->context(), "pelko microphone", &info.spec, &info.map,
                                       properties);
  pa_proplist_free(properties);
  if (!stream) return client->lastError();
  streamFormat = *captured;
  deliver = given;
  open = std::make_shared<bool>(true);
  pa_stream_set_state_callback(stream, &Core::streamState, this);
  pa_stream_set_read_callback(stream, &Core::readable, this);
  pa_stream_set_moved_callback(stream, &Core::streamMoved, this);
  pa_buffer_attr attributes;
  attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq =
      static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(kBufferFrames * captured->bytesPerFrame());
  if (pa_stream_connect_record(stream, name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    SourceError error = client->lastError();
    closeStream();
    return error;
  }
  if (auto error = client->waitReady(lock, stream)) {
    closeStream();
    return error;
  }
  device = pa_stream_get_device_index(stream);
  deviceKnown = true;
  deviceSpec = info.spec;
  deviceMap = info.map;
  // A move that came before the stream was ready is not seen by the moved
  // callback: the source recorded from may already be another one.
  if (device != info.index) watchDevice(device);
  std::lock_guard formatGuard(formatLock);
  format = *captured;
  return std::nullopt;
}

void MicrophoneSource::Core::listen(PulseClient::Lock& lock) {
  if (listening) return;
  listening = true;
  pa_context* context = client->context();
  client->setOnBroken(lock, [this] { scheduleRestart(); });
  pa_context_set_subscribe_callback(context, &Core::serverEvent, this);
  if (pa_operation* subscribed =
          pa_context_subscribe(context,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                   PA_SUBSCRIPTION_MASK_SOURCE),
                               nullptr, nullptr)) {
    pa_operation_unref(subscribed);
  }
}

void MicrophoneSource::Core::unlisten() {
  if (!listening) return;
  listening = false;
  pa_context* context = client->context();
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  if (pa_operation* unsubscribed =
          pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr)) {
    pa_operation_unref(unsubscribed);
  }
}

void MicrophoneSource::Core::closeStream() {
  deliver = nullptr;
  if (open) *open = false;
  open = nullptr;
  deviceKnown = false;
  device = PA_INVALID_INDEX;
  if (!stream) return;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

void MicrophoneSource::Core::scheduleRestart() {
  if (!listening || restartQueued.exchange(true)) return;
  // The queue's work knows the source only weakly: a source dropped
  // meanwhile is not restarted.
  queue->post([weak = weak_from_this()] {
    if (auto core = weak.lock()) core->restart();
  });
}

void MicrophoneSource::Core::readable(pa_stream* stream, size_t, void* self) {
  auto* core = static_cast<Core*>(self);
  // Both are held for the call: the owner may stop the source, or drop it,
  // from inside the callback.
  std::shared_ptr<const OnBuffer> onBuffer = core->deliver;
  std::shared_ptr<const bool> open = core->open;
  if (!onBuffer || !*onBuffer || !open) return;
  delivering = core;
  readStream(stream, core->streamFormat, [&](const PcmView& view) {
    (*onBuffer)(view);
    return *open;
  });
  delivering = nullptr;
}

void MicrophoneSource::Core::streamState(pa_stream* stream, void* self) {
  auto* core = static_cast<Core*>(self);
  core->client->signal();
  // The recording broke off (its source went, with nowhere to move to).
  // A connection that failed reports itself; its streams fail with it.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && core->stream == stream &&
      PA_CONTEXT_IS_GOOD(pa_context_get_state(core->client->context()))) {
    core->scheduleRestart();
  }
}

void MicrophoneSource::Core::streamMoved(pa_stream* stream, void* self) {
  auto* core = static_cast<Core*>(self);
  if (core->stream == stream) core->watchDevice(pa_stream_get_device_index(stream));
}

void MicrophoneSource::Core::watchDevice(uint32_t index) {
  // The new source's format becomes the one to compare with; the stream's
  // own format stays (the server converts).
  device = index;
  deviceKnown = false;
  if (pa_operation* asked = pa_context_get_source_info_by_index(client->context(), index,
                                                                &Core::deviceAnswer, this)) {
    pa_operation_unref(asked);
  }
}

void MicrophoneSource::Core::serverEvent(pa_context* context, pa_subscription_event_type_t type,
                                         uint32_t index, void* self) {
  auto* core = static_cast<Core*>(self);
  if (!core->listening) return;
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // Every change of the server's settings is reported alike: the answer
    // tells whether the default source is another one.
    if (pa_operation* asked = pa_context_get_server_info(context, &Core::serverAnswer, core)) {
      pa_operation_unref(asked);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && core->stream && index == core->device &&
             (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE) {
    if (pa_operation* asked =
            pa_context_get_source_info_by_index(context, index, &Core::deviceAnswer, core)) {
      pa_operation_unref(asked);
    }
  }
}

void MicrophoneSource::Core::serverAnswer(pa_context*, const pa_server_info* info, void* self) {
  auto* core = static_cast<Core*>(self);
  if (!core->listening || !info) return;
  std::string now = info->default_source_name ? info->default_source_name : "";
  if (now == core->defaultSource) return;
  core->defaultSource = now;
  core->scheduleRestart();
}

void MicrophoneSource::Core::deviceAnswer(pa_context*, const pa_source_info* info, int eol,
                                          void* self) {
  auto* core = static_cast<Core*>(self);
  if (eol != 0 || !info || !core->listening || !core->stream || info->index != core->device) return;
  if (!core->deviceKnown) {
    core->deviceKnown = true;
    core->deviceSpec = info->sample_spec;
    core->deviceMap = info->channel_map;
    return;
  }
  if (!sameFormat(info->sample_spec, info->channel_map, core->deviceSpec, core->deviceMap)) {
    core->deviceSpec = info->sample_spec;
    core->deviceMap = info->channel_map;
    core->scheduleRestart();
  }
}

}  // namespace pelko::transcription
