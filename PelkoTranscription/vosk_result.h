// Reading the JSON texts the Vosk engine answers with: a result
// ({"result": [{"word", "start", "end"}, ...], "text"}) or a partial result
// ({"partial"}).
//
//   auto said = parseVoskResult(vosk_recognizer_result(r), "ja-JP", "text");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "PelkoTranscription/streaming_analyzer.h"

namespace pelko::transcription {

// The words of a result, joined for the locale, with the time of its first
// word's start and its last word's end when the words carry them. `key` is
// "text" for a result (its "result" words are read when present, else its
// "text") or "partial" for a partial result. Fails for no text, a text that
// is not a JSON object, and a word or text that is not a string.
SpeechResult<RecognizedUtterance> parseVoskResult(const char* text, std::string_view locale,
                                                  std::string_view key);

// Joins recognized words: with single spaces, or, for languages written
// without spaces between words (Japanese, Chinese), with nothing.
std::string joinWords(const std::vector<std::string>& words, std::string_view locale);

}  // namespace pelko::transcription
