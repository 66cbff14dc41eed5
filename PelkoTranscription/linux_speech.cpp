/*
 * Builds the speech engine and preflight for a locale from its catalogue entry. PocketSphinx gets
 * the entry's system directory; Vosk gets a library found relative to the running program and the
 * model's data folder. A locale with no entry gets no engine and a preflight that answers
 * speech_unavailable.
 */
#include "PelkoTranscription/linux_speech.h"

#include <filesystem>
#include <system_error>

#include "PelkoTranscription/linux_preflight.h"
#include "PelkoTranscription/model_catalogue.h"
#include "PelkoTranscription/pocketsphinx_engine.h"
#include "PelkoTranscription/vosk_engine.h"
#include "pelko/model_catalogue.h"

namespace pelko::transcription {

LinuxSpeech linuxSpeech(std::string_view locale) {
  PreflightParts parts;
  parts.permission = systemMicrophonePermission();
  LinuxSpeech speech;
  if (const ModelEntry* entry = findModel(locale)) {
    parts.model = *entry;
    switch (entry->engine) {
      case EngineKind::kPocketSphinx:
        speech.engine = std::make_shared<PocketSphinxEngine>(entry->systemDirectory);
        break;
      case EngineKind::kVosk: {
        // The model's folder may be missing (no data folder); the preflight
        // then refuses before any lane asks the engine for it.
        std::error_code error;
        // The program's own path is used to locate the Vosk library; if /proc/self/exe cannot be
        // read, an empty path is passed instead.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        std::string library = voskLibraryPath(error ? std::string() : program.string(),
                                              config::kVoskFromProgram, config::kVoskLibrary);
        speech.engine = std::make_shared<VoskEngine>(
            library, modelDirectory(*entry).value_or(std::filesystem::path()), entry->locale);
        // Availability is decided when the preflight runs, by trying the library, not when the
        // engine is built.
        parts.engineAvailable = [library] { return VoskEngine::isAvailable(library); };
        break;
      }
    }
  }
  // Where no check was set, the engine counts as available exactly when one was made, so a locale
  // with no entry is refused.
  if (!parts.engineAvailable)
    parts.engineAvailable = [available = speech.engine != nullptr] { return available; };
  speech.preflight = std::make_shared<LinuxPreflight>(std::move(parts));
  return speech;
}

}  // namespace pelko::transcription
