#include "src/transcription.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "src/native_message.h"
#include "src/shell.h"

namespace pelko {
namespace {

// The session the native module may still be running; without a channel
// once detached.
struct Running {
  uint64_t session = 0;
  std::optional<framework::Channel> channel;
};

// Process-wide and never destroyed: the native module may call emit() while
// the process exits.
struct Relay {
  std::mutex lock;
  std::optional<Running> running;         // RUNNING, guarded by `lock`
  std::atomic<uint64_t> next_session{1};  // NEXT_SESSION, taken under `lock` too

  std::mutex calls_lock;
  TranscriptionCalls calls;  // guarded by calls_lock
};

Relay& relay() {
  static Relay* const instance = new Relay();
  return *instance;
}

TranscriptionCalls calls() {
  Relay& r = relay();
  std::lock_guard lock(r.calls_lock);
  return r.calls;
}

void* run_stop(void* stop) {
  reinterpret_cast<void (*)()>(stop)();
  return nullptr;
}

// Stops the native session from a thread of its own, which nobody waits for.
// Without a thread the session could never be stopped; that ends the program.
void stop_on_new_thread() {
  TranscriptionCalls native = calls();
  pthread_t thread;
  int error =
      native.create_thread(&thread, nullptr, run_stop, reinterpret_cast<void*>(native.stop));
  if (error != 0) {
    std::fprintf(stderr, "pelko: couldn't start a thread to stop the transcription: %s\n",
                 std::strerror(error));
    std::abort();
  }
  pthread_detach(thread);
}

}  // namespace

bool is_app_page(std::string_view label, const std::optional<std::string>& address,
                 const url::Url& base) {
  if (label != kMainWindow || !address) return false;
  auto page = url::Url::parse(*address);
  if (!page || !(page->origin() == base.origin())) return false;
  const std::string path = page->pathname();
  return path == "/app" || path.rfind("/app/", 0) == 0;
}

std::optional<std::string> start_transcription(const framework::Window& window,
                                               framework::Channel channel) {
  // The caller is checked first, so that any other caller gets
  // "not_app_page"; reading the window's address needs no lock.
  if (!is_app_page(window.label(), window.url(), base_url())) return std::string(kNotAppPage);
  Relay& r = relay();
  uint64_t session = 0;
  {
    std::lock_guard lock(r.lock);
    if (r.running) return std::string(kAlreadyRunning);
    session = r.next_session.fetch_add(1);
    r.running = Running{session, std::move(channel)};
  }
  // The native start may report a refusal through emit() on this thread
  // before it returns; emit() takes the lock, so it must be free here.
  calls().start(emit, session);
  return std::nullopt;
}

void stop_transcription() {
  calls().stop();
}

void stop_for_new_document() {
  Relay& r = relay();
  {
    std::lock_guard lock(r.lock);
    if (!r.running) return;
    r.running->channel.reset();
  }
  calls().stop();
}

void emit(uint64_t session, const char* json) {
  if (json == nullptr) return;
  std::optional<NativeMessage> message = read_native_message(json);
  if (!message) return;
  const bool last = message->last;
  std::string text = std::move(message->text);

  Relay& r = relay();
  bool must_stop = false;
  {
    std::lock_guard lock(r.lock);
    if (!r.running || r.running->session != session) return;
    if (r.running->channel) {
      // Sent under the lock: the page gets the messages in the order they
      // took it, and never one after the entry was detached or removed.
      const bool delivered = r.running->channel->send(std::move(text));
      if (last) {
        r.running.reset();
      } else if (!delivered) {
        r.running->channel.reset();
        must_stop = true;
      }
    } else if (last) {
      r.running.reset();
    }
  }
  // emit() may run while the native module holds its own lock, which the
  // stop entry point takes: the stop runs elsewhere.
  if (must_stop) stop_on_new_thread();
}

void use_transcription_calls(TranscriptionCalls native) {
  Relay& r = relay();
  std::lock_guard lock(r.calls_lock);
  r.calls = native;
}

}  // namespace pelko
