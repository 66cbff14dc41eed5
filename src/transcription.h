// The shell's side of live transcription: the commands start_transcription
// and stop_transcription, and the relay of the native module's messages to
// the page that started the session.
//
//   // start_transcription, on the main thread:
//   if (auto error = start_transcription(window, channel)) call.reject(*error);
//   // the native module reports through emit(), from any thread; each message
//   // reaches the page's channel unchanged, in the order emit() took the lock
//
// One entry is kept for the session the native module may still be running:
// idle (none), attached (with the page's channel) or detached (the channel was
// dropped; the entry waits for the session's last message, "stopped" or
// "refused"). A new start is answered "already_running" until that message
// has arrived. The native entry points are never called with the entry's lock
// held, and never from inside emit() on its own thread: the module may hold
// its own lock while it calls emit().
#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PelkoTranscription/include/pelko_transcription.h"
#include "src/transcription_module.h"
#include "framework/bridge.h"
#include "framework/window.h"
#include "lib/url/url.h"

namespace pelko {

inline constexpr std::string_view kNotAppPage = "not_app_page";
inline constexpr std::string_view kAlreadyRunning = "already_running";

// Whether a window labelled `label` that shows `address` (nothing when its
// address cannot be read) is the application page: the main window, at the
// base URL's origin, on the path "/app" or a path under "/app/".
bool is_app_page(std::string_view label, const std::optional<std::string>& address,
                 const url::Url& base);

// The command body of start_transcription, for the window the call came
// from: nothing when the session was handed to the native module (whether it
// runs is told by the messages on `channel`), else "not_app_page" or
// "already_running".
std::optional<std::string> start_transcription(const framework::Window& window,
                                               framework::Channel channel);

// The command body of stop_transcription: asks the native session to stop.
// Its end arrives later as its "stopped" message.
void stop_transcription();

// The main window's page-load hook: a new document starts loading, so the
// running session's messages have nowhere to go. Detaches the channel and
// asks the native session to stop.
void stop_for_new_document();

// The callback the native module reports through: one JSON text of session
// `session`. Any thread, several at once.
void emit(uint64_t session, const char* json);

// What the relay calls outside itself. Tests replace it to count and script
// the native calls and to make thread creation fail; the program keeps the
// defaults, the module loaded on the first session.
struct TranscriptionCalls {
  void (*start)(pelko_transcription_emit_fn, uint64_t) = start_with_module;
  void (*stop)() = stop_with_module;
  int (*create_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      pthread_create;
};
void use_transcription_calls(TranscriptionCalls calls);

}  // namespace pelko
