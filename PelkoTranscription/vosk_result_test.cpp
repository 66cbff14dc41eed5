/*
 * Checks parseVoskResult against a table. Each case gives the JSON, the key and the locale, and
 * either the expected text and times or nothing for a failure. The cases cover word lists,
 * whitespace collapsing, spaceless Japanese joining, a partial answer ignoring "result", an empty
 * object, and malformed input.
 */
#include "PelkoTranscription/vosk_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelko::transcription {
namespace {

TEST(VoskResult, ReadsResultsAndPartialResults) {
  struct Case {
    const char* text;
    const char* key;
    const char* locale;
    std::optional<std::string> said;  // nothing: fails
    std::optional<double> start, end;
  };
  // In the Japanese word case, each word carries only one time, so start (0.25) comes from the
  // first word and end (2.0) from the second.
  const Case cases[] = {
      {R"({"result": [{"word": "hello", "start": 0.5, "end": 1.0},
                      {"word": "world", "start": 1.1, "end": 1.5}], "text": "ignored"})",
       "text", "en-US", "hello world", 0.5, 1.5},
      {R"({"result": [{"word": "今日", "start": 0.25}, {"word": "は", "end": 2}], "text": ""})",
       "text", "ja-JP", "今日は", 0.25, 2.0},
      {R"({"text": "  hello \t  world\n"})", "text", "en-US", "hello world", {}, {}},
      {R"({"text": "今日 は 晴れ"})", "text", "ja-JP", "今日は晴れ", {}, {}},
      {R"({"partial": "hel lo", "result": [{"word": "x"}]})", "partial", "en-US", "hel lo", {}, {}},
      {R"({})", "partial", "en-US", "", {}, {}},
      {R"({"result": [{"start": 1}], "text": "a"})", "text", "en-US", std::nullopt, {}, {}},
      {R"({"result": [{"word": 5}]})", "text", "en-US", std::nullopt, {}, {}},
      {R"({"text": 5})", "text", "en-US", std::nullopt, {}, {}},
      {R"(["text"])", "text", "en-US", std::nullopt, {}, {}},
      {R"({"text": )", "text", "en-US", std::nullopt, {}, {}},
      {nullptr, "text", "en-US", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    const auto said = parseVoskResult(c.text, c.locale, c.key);
    // A null text cannot build a std::string, so it is labelled "(null)" in failure messages.
    const std::string name = c.text ? c.text : "(null)";
    if (!c.said) {
      EXPECT_TRUE(std::holds_alternative<SpeechError>(said)) << name;
      continue;
    }
    // ASSERT ends the test here because std::get below would throw on an error.
    ASSERT_TRUE(std::holds_alternative<RecognizedUtterance>(said)) << name;
    const auto& utterance = std::get<RecognizedUtterance>(said);
    EXPECT_EQ(utterance.text, *c.said) << name;
    // Exact equality holds because 0.25, 0.5, 1.5 and 2 are exact binary doubles.
    EXPECT_EQ(utterance.start, c.start) << name;
    EXPECT_EQ(utterance.end, c.end) << name;
  }
}

}  // namespace
}  // namespace pelko::transcription
