// libvosk.so, loaded with dlopen at run time, so that pelko runs (and says
// "speech_unavailable") where the library is missing. The C functions are
// declared here, as the library exports them.
//
//   auto vosk = VoskLibrary::load("/usr/local/lib/pelko/libvosk.so");
//   if (vosk) VoskModel* model = vosk->model_new(dir);
#pragma once

#include <memory>
#include <string>
#include <string_view>

extern "C" {
struct VoskModel;
struct VoskRecognizer;
}

namespace pelko::transcription {

struct VoskLibrary {
  VoskModel* (*model_new)(const char* model_path);
  void (*model_free)(VoskModel* model);
  VoskRecognizer* (*recognizer_new)(VoskModel* model, float sample_rate);
  void (*recognizer_set_words)(VoskRecognizer* recognizer, int words);
  // 1 when the engine found the end of an utterance, 0 when not, -1 on an
  // error.
  int (*recognizer_accept_waveform_s)(VoskRecognizer* recognizer, const short* data, int length);
  const char* (*recognizer_result)(VoskRecognizer* recognizer);
  const char* (*recognizer_partial_result)(VoskRecognizer* recognizer);
  const char* (*recognizer_final_result)(VoskRecognizer* recognizer);
  void (*recognizer_free)(VoskRecognizer* recognizer);
  void (*set_log_level)(int level);

  // The library at `path` with every function above, or null. The library
  // stays loaded for the rest of the process.
  static std::shared_ptr<const VoskLibrary> load(const std::string& path);
};

// Where libvosk.so is for the program at `program` (an absolute path): the
// copy installed with pelko, `bundledFromProgram` taken from the program's
// folder, when that file exists (wherever the installed tree was moved), else
// `configured`. An empty `bundledFromProgram` (a build that bundles none)
// means `configured`.
std::string voskLibraryPath(std::string_view program, std::string_view bundledFromProgram,
                            std::string_view configured);

}  // namespace pelko::transcription
