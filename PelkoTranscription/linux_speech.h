// The speech engine and the preflight of a locale on Linux: PocketSphinx
// for en-US, Vosk for ja-JP, each with its catalogue entry.
#pragma once

#include <memory>
#include <string_view>

#include "PelkoTranscription/locale.h"
#include "PelkoTranscription/preflight.h"
#include "PelkoTranscription/speech.h"

namespace pelko::transcription {

struct LinuxSpeech {
  std::shared_ptr<Preflight> preflight;
  std::shared_ptr<SpeechEngine> engine;  // null when the locale has none
};

LinuxSpeech linuxSpeech(std::string_view locale = kTranscriptionLocale);

}  // namespace pelko::transcription
