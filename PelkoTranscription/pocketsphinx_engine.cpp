#include "PelkoTranscription/pocketsphinx_engine.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <filesystem>
#include <mutex>

namespace pelko::transcription {
namespace {

// The library logs to standard error unless told otherwise; pelko's
// standard error carries its own diagnostics only.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

class PocketSphinxRecognizer final : public Recognizer {
 public:
  PocketSphinxRecognizer(cmd_ln_t* config, ps_decoder_t* decoder)
      : config_(config), decoder_(decoder) {
    frameRate_ = cmd_ln_int32_r(config_, "-frate");
    if (frameRate_ <= 0) frameRate_ = 100;
  }
  ~PocketSphinxRecognizer() override {
    if (inUtterance_) ps_end_utt(decoder_);
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }

  std::optional<SpeechError> beginUtterance() override {
    if (inUtterance_) ps_end_utt(decoder_);
    inUtterance_ = false;
    // Word frames count from the start of the decoder's stream, not of the
    // utterance: each utterance starts a stream of its own, so its times
    // count from its first sample.
    if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) return SpeechError{"the decoder could not start an utterance"};
    inUtterance_ = true;
    return std::nullopt;
  }

  SpeechResult<Accepted> accept(std::span<const int16_t> samples) override {
    if (!inUtterance_) return SpeechError{"audio outside an utterance"};
    if (ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE) < 0)
      return SpeechError{"the decoder could not process audio"};
    return Accepted{};
  }

  SpeechResult<std::string> hypothesis() override {
    if (!inUtterance_) return std::string();
    const char* text = ps_get_hyp(decoder_, nullptr);
    return std::string(text ? text : "");
  }

  SpeechResult<RecognizedUtterance> endUtterance() override {
    if (!inUtterance_) return RecognizedUtterance{};
    inUtterance_ = false;
    if (ps_end_utt(decoder_) < 0) return SpeechError{"the decoder could not end an utterance"};
    RecognizedUtterance said;
    const char* text = ps_get_hyp(decoder_, nullptr);
    said.text = text ? text : "";
    // The range runs from the first word's start to the last word's end;
    // silences and noises (<s>, </s>, <sil>, [NOISE]) are not words.
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (!word || word[0] == '<' || word[0] == '[' || word[0] == '+') continue;
      int first = 0, last = 0;
      ps_seg_frames(seg, &first, &last);
      if (!said.start) said.start = double(first) / frameRate_;
      said.end = double(last + 1) / frameRate_;
    }
    return said;
  }

 private:
  cmd_ln_t* config_;
  ps_decoder_t* decoder_;
  int frameRate_ = 100;
  bool inUtterance_ = false;
};

}  // namespace

bool PocketSphinxEngine::isModelInstalled(const std::string& modelDir) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path dir(modelDir);
  return fs::is_directory(dir / "en-us", error) && fs::is_regular_file(dir / "en-us.lm.bin", error) &&
         fs::is_regular_file(dir / "cmudict-en-us.dict", error);
}

SpeechResult<std::unique_ptr<Recognizer>> PocketSphinxEngine::makeRecognizer(
    const std::string& modelDir) {
  silenceLibraryLog();
  if (!isModelInstalled(modelDir)) return SpeechError{"no PocketSphinx model in " + modelDir};
  const std::string hmm = modelDir + "/en-us";
  const std::string lm = modelDir + "/en-us.lm.bin";
  const std::string dict = modelDir + "/cmudict-en-us.dict";
  // The decoder's own voice-activity detection is off: the analyzer cuts the
  // utterances (a decoder that hears faint noise before speech garbles it),
  // and every frame it is given counts in the word times. The second and
  // third passes (flat lexicon, best path) run at the end of an utterance
  // over all of it, which delayed its line by seconds; without them the
  // words on this model are as good or better.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-remove_silence", "no", "-fwdflat", "no",
                                 "-bestpath", "no", nullptr);
  if (!config) return SpeechError{"the PocketSphinx settings were refused"};
  ps_decoder_t* decoder = ps_init(config);
  if (!decoder) {
    cmd_ln_free_r(config);
    return SpeechError{"the PocketSphinx model could not be loaded"};
  }
  return std::unique_ptr<Recognizer>(new PocketSphinxRecognizer(config, decoder));
}

std::shared_ptr<Transcriber> PocketSphinxEngine::makeTranscriber(
    const TranscriberSettings& settings) {
  return std::make_shared<StreamingTranscriber>(settings);
}

std::shared_ptr<Analyzer> PocketSphinxEngine::makeAnalyzer(
    std::shared_ptr<Transcriber> transcriber) {
  auto ours = std::dynamic_pointer_cast<StreamingTranscriber>(transcriber);
  if (!ours) return nullptr;
  return std::make_shared<StreamingAnalyzer>(ours,
                                             [dir = modelDir_] { return makeRecognizer(dir); });
}

std::optional<AudioFormat> PocketSphinxEngine::bestAvailableAudioFormat(const Transcriber&) {
  return kEngineFormat;
}

}  // namespace pelko::transcription
