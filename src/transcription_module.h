// The native transcription module, loaded on the first session.
//
// The module and the libraries it needs (the audio server's client, the
// resampler, the speech engine, the model download's HTTP, TLS and archive
// libraries) are a good third of what the program would otherwise load at
// start: kept out of the program, they cost nothing until a meeting is
// transcribed, and never join the symbol scope that every library loaded
// later (the toolkit's renderers among them) is linked against.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "PelkoTranscription/include/pelko_transcription.h"
#include "lib/result/result.h"

namespace pelko {

// The module's JSON text for a session that cannot run because the module
// could not be loaded: a refusal, the session's last message.
inline constexpr const char* kModuleUnavailable =
    R"({"type":"refused","reason":"speech_unavailable"})";

// The module's two entry points, loaded on first use. A module that cannot
// be found or loaded (missing, a library it needs missing, an entry point
// missing) is said once on stderr with the loader's reason; every start is
// then refused through `emit` on the calling thread, with kModuleUnavailable.
class TranscriptionModule {
 public:
  // `locate` gives the module's path, or why there is none; it is asked once,
  // by the first start.
  explicit TranscriptionModule(std::function<result::Result<std::string>()> locate)
      : locate_(std::move(locate)) {}
  TranscriptionModule(const TranscriptionModule&) = delete;
  TranscriptionModule& operator=(const TranscriptionModule&) = delete;

  void start(pelko_transcription_emit_fn emit, uint64_t session);
  // Before any start, nothing can be running: the module is not loaded for it.
  void stop();

  // Whether the module has been loaded (a start tried it and it worked).
  bool loaded() const;

 private:
  struct Entries {
    void (*start)(pelko_transcription_emit_fn, uint64_t);
    void (*stop)();
  };
  // The entry points, loading the module on the first call that asks for it;
  // nothing when it cannot be loaded (or `load` is false and it has not been).
  std::optional<Entries> entries(bool load);

  const std::function<result::Result<std::string>()> locate_;
  mutable std::mutex lock_;
  bool tried_ = false;              // guarded by lock_
  std::optional<Entries> entries_;  // guarded by lock_
};

// The program's: the module found beside it (transcription_module_path()).
// Usable from any thread; what TranscriptionCalls uses by default.
void start_with_module(pelko_transcription_emit_fn emit, uint64_t session);
void stop_with_module();

}  // namespace pelko
