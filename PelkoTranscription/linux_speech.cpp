#include "PelkoTranscription/linux_speech.h"

#include "PelkoTranscription/linux_preflight.h"
#include "PelkoTranscription/model_catalogue.h"
#include "PelkoTranscription/pocketsphinx_engine.h"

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
      case EngineKind::kVosk:
        break;
    }
  }
  parts.engineAvailable = [available = speech.engine != nullptr] { return available; };
  speech.preflight = std::make_shared<LinuxPreflight>(std::move(parts));
  return speech;
}

}  // namespace pelko::transcription
