/*
 * Connects the dynamically loaded Vosk library to the module's recognizer interface. VoskEngine
 * keeps its settings in a Shared block that analyzers' factories also hold. makeRecognizer loads
 * the library and model under its mutex when no live model exists and otherwise reuses the one
 * adapters still hold. Each adapter runs one Vosk recognizer per utterance: beginUtterance makes
 * it, accept feeds samples, and hypothesis and endUtterance parse Vosk's JSON results.
 */
#include "PelkoTranscription/vosk_engine.h"

#include "PelkoTranscription/vosk_result.h"

namespace pelko::transcription {

// The model is freed through the library that made it; holding the library here keeps it alive as
// long as the model.
struct VoskEngine::Model {
  std::shared_ptr<const VoskLibrary> library;
  VoskModel* model = nullptr;
  ~Model() {
    if (model) library->model_free(model);
  }
};

namespace {

class VoskRecognizerAdapter final : public Recognizer {
 public:
  VoskRecognizerAdapter(std::shared_ptr<VoskEngine::Model> model, std::string locale)
      : model_(std::move(model)), locale_(std::move(locale)) {}
  ~VoskRecognizerAdapter() override { release(); }

  std::optional<SpeechError> beginUtterance() override {
    // A recognizer per utterance: its word times count from its first
    // sample, the utterance's.
    release();
    recognizer_ = vosk().recognizer_new(model_->model, 16000.0f);
    if (!recognizer_) return SpeechError{"the engine could not make a recognizer"};
    // Word output is switched on before any audio, so results carry per-word entries.
    vosk().recognizer_set_words(recognizer_, 1);
    return std::nullopt;
  }

  SpeechResult<Accepted> accept(std::span<const int16_t> samples) override {
    if (!recognizer_) return SpeechError{"audio outside an utterance"};
    Accepted accepted;
    for (size_t at = 0; at < samples.size();) {
      // Audio goes in pieces of at most 2^20 samples so each count fits the int the library takes.
      const int n = int(std::min<size_t>(samples.size() - at, 1 << 20));
      const int status = vosk().recognizer_accept_waveform_s(recognizer_, samples.data() + at, n);
      at += size_t(n);
      if (status < 0) return SpeechError{"the engine could not take audio"};
      // A later finished utterance in the same call replaces an earlier one, so only the last is
      // returned; the recognizer stays in use afterwards.
      if (status == 1) {
        // The engine ended an utterance itself.
        auto said = parseVoskResult(vosk().recognizer_result(recognizer_), locale_, "text");
        if (auto* error = std::get_if<SpeechError>(&said)) return *error;
        accepted.finished = std::get<RecognizedUtterance>(std::move(said));
      }
    }
    return accepted;
  }

  SpeechResult<std::string> hypothesis() override {
    // Outside an utterance nothing has been heard, so the text is empty rather than an error.
    if (!recognizer_) return std::string();
    auto said = parseVoskResult(vosk().recognizer_partial_result(recognizer_), locale_, "partial");
    if (auto* error = std::get_if<SpeechError>(&said)) return *error;
    return std::get<RecognizedUtterance>(said).text;
  }

  SpeechResult<RecognizedUtterance> endUtterance() override {
    if (!recognizer_) return RecognizedUtterance{};
    auto said = parseVoskResult(vosk().recognizer_final_result(recognizer_), locale_, "text");
    // The recognizer is freed once its final result is read, so the next utterance needs
    // beginUtterance again; a parse error is returned as it is.
    release();
    return said;
  }

 private:
  const VoskLibrary& vosk() const { return *model_->library; }
  void release() {
    if (recognizer_) vosk().recognizer_free(recognizer_);
    recognizer_ = nullptr;
  }

  std::shared_ptr<VoskEngine::Model> model_;
  std::string locale_;
  VoskRecognizer* recognizer_ = nullptr;
};

}  // namespace

VoskEngine::VoskEngine(std::string library, std::filesystem::path modelDir, std::string locale)
    : shared_(std::make_shared<Shared>()) {
  shared_->library = std::move(library);
  shared_->modelDir = std::move(modelDir);
  shared_->locale = std::move(locale);
}

SpeechResult<std::unique_ptr<Recognizer>> VoskEngine::makeRecognizer(Shared& shared) {
  std::shared_ptr<Model> model;
  {
    std::lock_guard lock(shared.mutex);
    // The weak pointer yields the model only while some adapter still holds it; after the last one
    // goes, the next call loads it again.
    model = shared.model.lock();
    if (!model) {
      auto library = VoskLibrary::load(shared.library);
      if (!library) return SpeechError{"libvosk.so could not be loaded from " + shared.library};
      model = std::make_shared<Model>();
      model->library = library;
      model->model = library->model_new(shared.modelDir.c_str());
      // On failure the new Model is dropped with a null model, so its destructor frees nothing and
      // shared.model stays empty.
      if (!model->model)
        return SpeechError{"the Vosk model could not be loaded from " + shared.modelDir.string()};
      shared.model = model;
    }
  }
  // The lock is already released here; the adapter keeps the model alive by itself.
  return std::unique_ptr<Recognizer>(new VoskRecognizerAdapter(model, shared.locale));
}

std::shared_ptr<Transcriber> VoskEngine::makeTranscriber(const TranscriberSettings& settings) {
  return std::make_shared<StreamingTranscriber>(settings);
}

std::shared_ptr<Analyzer> VoskEngine::makeAnalyzer(std::shared_ptr<Transcriber> transcriber) {
  // Only StreamingTranscribers can be analyzed; any other transcriber gives null.
  auto ours = std::dynamic_pointer_cast<StreamingTranscriber>(transcriber);
  if (!ours) return nullptr;
  // The factory captures the shared block rather than the engine, so it keeps working if the
  // engine goes away first.
  return std::make_shared<StreamingAnalyzer>(
      ours, [shared = shared_] { return makeRecognizer(*shared); });
}

std::optional<AudioFormat> VoskEngine::bestAvailableAudioFormat(const Transcriber&) {
  return kEngineFormat;
}

}  // namespace pelko::transcription
