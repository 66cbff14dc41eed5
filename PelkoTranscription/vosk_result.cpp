/*
 * Turns one JSON answer of the recognizer into an utterance. parseVoskResult gathers words either
 * from the per-word "result" array or by splitting a text field on whitespace. It then hands them
 * to joinWords, which spaces them or not by locale.
 */
#include "PelkoTranscription/vosk_result.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace pelko::transcription {

// Times come from the words; the engine separates words with spaces, which
// Japanese text does not have.
SpeechResult<RecognizedUtterance> parseVoskResult(const char* text, std::string_view locale,
                                                  std::string_view key) {
  if (!text) return SpeechError{"no result from the engine"};
  // Parsing without exceptions returns a discarded value for malformed input instead of throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return SpeechError{"a result that is not JSON"};
  RecognizedUtterance said;
  std::vector<std::string> words;
  auto result = json.find("result");
  // Only the "text" key reads the word list, so a partial answer's "result" is ignored.
  if (key == "text" && result != json.end() && result->is_array()) {
    for (const auto& w : *result) {
      if (!w.is_object() || !w.contains("word") || !w["word"].is_string())
        return SpeechError{"a word without text"};
      words.push_back(w["word"].get<std::string>());
      // Start is set once, from the first word that carries one, while end is overwritten on each
      // word, so it is the last such word's.
      if (w.contains("start") && w["start"].is_number() && !said.start)
        said.start = w["start"].get<double>();
      if (w.contains("end") && w["end"].is_number()) said.end = w["end"].get<double>();
    }
  } else {
    auto field = json.find(std::string(key));
    if (field != json.end() && !field->is_string()) return SpeechError{"a result without text"};
    // A missing field gives an empty text rather than an error.
    std::istringstream in(field != json.end() ? field->get<std::string>() : "");
    for (std::string word; in >> word;)
      words.push_back(word);
  }
  said.text = joinWords(words, locale);
  return said;
}

std::string joinWords(const std::vector<std::string>& words, std::string_view locale) {
  const bool spaceless = locale.starts_with("ja") || locale.starts_with("zh");
  std::string text;
  for (const auto& word : words) {
    // Skipping empty words keeps doubled spaces out of the joined text.
    if (word.empty()) continue;
    if (!text.empty() && !spaceless) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace pelko::transcription
