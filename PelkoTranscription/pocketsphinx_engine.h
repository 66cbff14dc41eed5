// The en-US speech engine: PocketSphinx (the 5prealpha API Debian ships)
// with the Debian en-US model, behind the analyzer interface of speech.h.
//
//   PocketSphinxEngine engine("/usr/share/pocketsphinx/model/en-us");
//   auto transcriber = engine.makeTranscriber(settings);
//   auto analyzer = engine.makeAnalyzer(transcriber);   // one decoder each
#pragma once

#include <memory>
#include <string>

#include "PelkoTranscription/speech.h"
#include "PelkoTranscription/streaming_analyzer.h"

namespace pelko::transcription {

class PocketSphinxEngine final : public SpeechEngine {
 public:
  // `modelDir` holds the acoustic model folder "en-us", the language model
  // "en-us.lm.bin" and the dictionary "cmudict-en-us.dict".
  explicit PocketSphinxEngine(std::string modelDir) : modelDir_(std::move(modelDir)) {}

  // Whether `modelDir` holds a complete model.
  static bool isModelInstalled(const std::string& modelDir);

  std::shared_ptr<Transcriber> makeTranscriber(const TranscriberSettings& settings) override;
  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber) override;
  std::optional<AudioFormat> bestAvailableAudioFormat(const Transcriber& transcriber) override;

  // A decoder of its own, for tests and measurements that decode directly.
  static SpeechResult<std::unique_ptr<Recognizer>> makeRecognizer(const std::string& modelDir);

 private:
  const std::string modelDir_;
};

}  // namespace pelko::transcription
