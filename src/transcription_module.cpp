#include "src/transcription_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "src/web_extensions.h"

namespace pelko {

std::optional<TranscriptionModule::Entries> TranscriptionModule::entries(bool load) {
  std::lock_guard lock(lock_);
  if (tried_ || !load) return entries_;
  tried_ = true;
  auto path = locate_();
  if (!path) {
    std::fprintf(stderr, "pelko: no transcription: %s\n", path.error().c_str());
    return std::nullopt;
  }
  // Its own symbol scope: the module's libraries resolve against each other
  // and the system's, and nothing loaded later sees them. The module stays
  // loaded for the rest of the process: its threads and the callbacks they
  // hold may outlive any session.
  void* handle = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    std::fprintf(stderr, "pelko: no transcription: %s\n", reason ? reason : path->c_str());
    return std::nullopt;
  }
  Entries found{
      reinterpret_cast<decltype(Entries::start)>(dlsym(handle, "pelko_transcription_start")),
      reinterpret_cast<decltype(Entries::stop)>(dlsym(handle, "pelko_transcription_stop"))};
  if (!found.start || !found.stop) {
    std::fprintf(stderr, "pelko: no transcription: %s lacks its entry points\n", path->c_str());
    return std::nullopt;
  }
  entries_ = found;
  return entries_;
}

void TranscriptionModule::start(pelko_transcription_emit_fn emit, uint64_t session) {
  if (auto module = entries(true)) {
    module->start(emit, session);
  } else {
    emit(session, kModuleUnavailable);
  }
}

void TranscriptionModule::stop() {
  if (auto module = entries(false)) module->stop();
}

bool TranscriptionModule::loaded() const {
  std::lock_guard lock(lock_);
  return entries_.has_value();
}

namespace {

// Process-wide and never destroyed: the module's threads may call back while
// the process exits.
TranscriptionModule& program_module() {
  static TranscriptionModule* const instance =
      new TranscriptionModule([] { return transcription_module_path(); });
  return *instance;
}

}  // namespace

void start_with_module(pelko_transcription_emit_fn emit, uint64_t session) {
  program_module().start(emit, session);
}

void stop_with_module() {
  program_module().stop();
}

}  // namespace pelko
