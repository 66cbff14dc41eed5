// The ja-JP speech engine: Vosk (libvosk.so, loaded at run time) with a
// model installed by the model installer, behind the analyzer interface.
//
//   VoskEngine engine(libraryPath, modelDir, "ja-JP");
//   if (VoskEngine::isAvailable(libraryPath)) ...   // the library loads
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "PelkoTranscription/speech.h"
#include "PelkoTranscription/streaming_analyzer.h"
#include "PelkoTranscription/vosk_library.h"

namespace pelko::transcription {

class VoskEngine final : public SpeechEngine {
 public:
  VoskEngine(std::string library, std::filesystem::path modelDir, std::string locale);

  static bool isAvailable(const std::string& library) { return VoskLibrary::load(library) != nullptr; }

  std::shared_ptr<Transcriber> makeTranscriber(const TranscriberSettings& settings) override;
  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber) override;
  std::optional<AudioFormat> bestAvailableAudioFormat(const Transcriber& transcriber) override;

  // A recognizer of its own (the model is loaded once and shared).
  SpeechResult<std::unique_ptr<Recognizer>> makeRecognizer() { return makeRecognizer(*shared_); }

  struct Model;

 private:
  // What the analyzers' factories share with the engine.
  struct Shared {
    std::string library;
    std::filesystem::path modelDir;
    std::string locale;
    std::mutex mutex;
    std::weak_ptr<Model> model;  // guarded by mutex: one loaded model for every lane
  };
  static SpeechResult<std::unique_ptr<Recognizer>> makeRecognizer(Shared& shared);
  const std::shared_ptr<Shared> shared_;
};

}  // namespace pelko::transcription
