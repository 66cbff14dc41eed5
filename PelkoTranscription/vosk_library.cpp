/*
 * Loads libvosk with dlopen and binds the functions the engine calls, caching one function table
 * per path for the rest of the process. voskLibraryPath chooses between the copy bundled beside
 * the program and a configured path.
 */
#include "PelkoTranscription/vosk_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <map>
#include <mutex>

namespace pelko::transcription {
namespace {

template <typename F>
bool bind(void* handle, const char* name, F& function) {
  // dlsym gives null for a missing symbol, which makes bind return false.
  function = reinterpret_cast<F>(dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

std::shared_ptr<const VoskLibrary> VoskLibrary::load(const std::string& path) {
  // Loaded once per path; a library is never unloaded (its threads and
  // static objects may outlive any one user).
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const VoskLibrary>> loaded;
  std::lock_guard lock(mutex);
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;

  // RTLD_NOW resolves all symbols at once, so a library with unmet dependencies fails here; failed
  // loads are not cached, so a later call tries again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto library = std::make_shared<VoskLibrary>();
  // && stops at the first missing function; the handle is then closed and nothing is cached.
  const bool complete =
      bind(handle, "vosk_model_new", library->model_new) &&
      bind(handle, "vosk_model_free", library->model_free) &&
      bind(handle, "vosk_recognizer_new", library->recognizer_new) &&
      bind(handle, "vosk_recognizer_set_words", library->recognizer_set_words) &&
      bind(handle, "vosk_recognizer_accept_waveform_s", library->recognizer_accept_waveform_s) &&
      bind(handle, "vosk_recognizer_result", library->recognizer_result) &&
      bind(handle, "vosk_recognizer_partial_result", library->recognizer_partial_result) &&
      bind(handle, "vosk_recognizer_final_result", library->recognizer_final_result) &&
      bind(handle, "vosk_recognizer_free", library->recognizer_free) &&
      bind(handle, "vosk_set_log_level", library->set_log_level);
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  // The library logs to standard error unless told otherwise.
  library->set_log_level(-1);
  loaded[path] = library;
  return library;
}

std::string voskLibraryPath(std::string_view program, std::string_view bundledFromProgram,
                            std::string_view configured) {
  namespace fs = std::filesystem;
  const fs::path at(program);
  // Only an absolute program path with a folder is used: "/opt/p/bin/pelko" with
  // "../lib/pelko/libvosk.so" gives "/opt/p/lib/pelko/libvosk.so".
  if (!bundledFromProgram.empty() && at.is_absolute() && at.has_parent_path()) {
    const fs::path bundled = (at.parent_path() / bundledFromProgram).lexically_normal();
    std::error_code error;
    // Only a regular file counts; a folder, a missing file or an error while checking falls back
    // to configured.
    if (fs::is_regular_file(bundled, error)) return bundled.string();
  }
  return std::string(configured);
}

}  // namespace pelko::transcription
