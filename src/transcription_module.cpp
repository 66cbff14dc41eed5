#include "src/transcription_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "src/web_extensions.h"

namespace pelko {

bool TranscriptionModule::ready(bool load) {
  std::lock_guard lock(lock_);
  if (tried_ || !load) return start_ != nullptr;
  tried_ = true;
  auto path = locate_();
  if (!path) {
    std::fprintf(stderr, "pelko: no transcription: %s\n", path.error().c_str());
    return false;
  }
  // Its own symbol scope: the module's libraries resolve against each other
  // and the system's, and nothing loaded later sees them.
  handle_ = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    std::fprintf(stderr, "pelko: no transcription: %s\n", reason ? reason : path->c_str());
    return false;
  }
  auto start = reinterpret_cast<StartFn>(dlsym(handle_, "pelko_transcription_start"));
  auto stop = reinterpret_cast<StopFn>(dlsym(handle_, "pelko_transcription_stop"));
  if (!start || !stop) {
    std::fprintf(stderr, "pelko: no transcription: %s lacks its entry points\n", path->c_str());
    return false;
  }
  // The module stays loaded for the rest of the process: its threads and the
  // callbacks they hold may outlive any session.
  start_ = start;
  stop_ = stop;
  return true;
}

void TranscriptionModule::start(pelko_transcription_emit_fn emit, uint64_t session) {
  if (!ready(true)) {
    emit(session, kModuleUnavailable);
    return;
  }
  StartFn start;
  {
    std::lock_guard lock(lock_);
    start = start_;
  }
  start(emit, session);
}

void TranscriptionModule::stop() {
  if (!ready(false)) return;
  StopFn stop;
  {
    std::lock_guard lock(lock_);
    stop = stop_;
  }
  stop();
}

bool TranscriptionModule::loaded() const {
  std::lock_guard lock(lock_);
  return start_ != nullptr;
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
