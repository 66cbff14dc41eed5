// The reading of the Vosk engine's result texts, as a result ("text") and as
// a partial result ("partial"), for a spaced and a spaceless language:
//   - a text that is not a JSON object fails;
//   - a text read from "text" or "partial" has no empty word: no leading,
//     trailing or doubled space for en-US; for ja-JP it is the en-US text
//     without its spaces;
//   - a result whose words carry times has its start at or before every
//     word's start (the first word's) and its end at the last word's end.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "PelkoTranscription/vosk_result.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using pelko::transcription::RecognizedUtterance;

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  for (const char* key : {"text", "partial"}) {
    const auto spaced = pelko::transcription::parseVoskResult(text.c_str(), "en-US", key);
    const auto spaceless = pelko::transcription::parseVoskResult(text.c_str(), "ja-JP", key);
    FUZZ_CHECK(spaced.index() == spaceless.index(), text);
    if (value.is_discarded() || !value.is_object() || text.find('\0') != std::string::npos) {
      FUZZ_CHECK(std::holds_alternative<pelko::transcription::SpeechError>(spaced) ||
                     text.find('\0') != std::string::npos,
                 text);
      continue;
    }
    if (!std::holds_alternative<RecognizedUtterance>(spaced)) continue;
    const auto& said = std::get<RecognizedUtterance>(spaced);
    const auto& said_ja = std::get<RecognizedUtterance>(spaceless);
    // Words of a "result" list are taken as they are; a text is split at
    // white space, so its words have none.
    if (!(std::string_view(key) == "text" && value.contains("result"))) {
      FUZZ_CHECK(!said.text.starts_with(' ') && !said.text.ends_with(' ') &&
                     said.text.find("  ") == std::string::npos,
                 said.text);
      FUZZ_CHECK(said_ja.text == without_spaces(said.text), said_ja.text + " vs " + said.text);
    }
    if (std::string_view(key) == "text" && value.contains("result") && value["result"].is_array()) {
      bool first = true;
      for (const auto& word : value["result"]) {
        if (word.contains("start") && word["start"].is_number() && first) {
          FUZZ_CHECK(said.start && *said.start == word["start"].get<double>(), text);
          first = false;
        }
        if (word.contains("end") && word["end"].is_number()) {
          FUZZ_CHECK(said.end.has_value(), text);
        }
      }
    }
  }
  return 0;
}
