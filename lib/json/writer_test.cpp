/*
 * Pins the exact text of write, write_unaltered and quote for key order, escapes, non-ASCII text
 * and ill-formed UTF-8.
 */
#include "lib/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace json {
namespace {

using namespace std::string_literals;

TEST(Write, CompactTextAsPagesReceiveIt) {
  struct Case {
    nlohmann::json value;
    std::string text;
  };
  const Case cases[] = {
      {{{"ok", true}, {"value", nullptr}}, R"({"ok":true,"value":null})"},
      {{{"ok", false}, {"error", "no \"such\" \\ command"}},
       R"({"error":"no \"such\" \\ command","ok":false})"},
      {nlohmann::json::array({1, -2.5, "x", nlohmann::json::object()}), R"([1,-2.5,"x",{}])"},
      {"会議 😀", "\"会議 😀\""},
      {"tab\tline\nnul"s + '\0' + "\x01\x7f", R"("tab\tline\nnul\u0000\u0001)"s + "\x7f\""},
      {"cut \xE4\xBC and \xFF", "\"cut \xEF\xBF\xBD and \xEF\xBF\xBD\""},
      {{{"k\xFF", 1}}, "{\"k\xEF\xBF\xBD\":1}"},
      {std::nan(""), "null"},
      {9007199254740993LL, "9007199254740993"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(write(c.value), c.text);
}

TEST(Write, OrderedValuesKeepTheirMemberOrder) {
  // ordered_json keeps insertion order, so type, seq and text stay in that order, and the bad byte
  // in text is still replaced.
  nlohmann::ordered_json value = {{"type", "segment"}, {"seq", 3}, {"text", "a\xFF"}};
  EXPECT_EQ(write(value), "{\"type\":\"segment\",\"seq\":3,\"text\":\"a\xEF\xBF\xBD\"}");
}

TEST(WriteUnaltered, RefusesWhatItWouldHaveToChange) {
  nlohmann::ordered_json good = {{"type", "partial"}, {"text", "こんにちは"}};
  EXPECT_EQ(write_unaltered(good), write(good));
  // A string that stops in the middle of a multi-byte sequence makes the strict handler throw, so
  // nothing is returned.
  EXPECT_EQ(write_unaltered({{"text", "a\xC3"}}), std::nullopt);
  EXPECT_EQ(write_unaltered({{"k\xED\xA0\x80", 1}}), std::nullopt);  // a surrogate in a key
  EXPECT_EQ(write_unaltered(nlohmann::ordered_json::array({"ok", {{"deep", "\x80"}}})),
            std::nullopt);
}

TEST(Quote, JsonAndJavaScriptStringLiteral) {
  struct Case {
    std::string text, literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"http://localhost:5173", R"("http://localhost:5173")"},
      {R"(1"2\3)", R"("1\"2\\3")"},
      {"a\nb\r\t"s + '\0' + "\x1f", R"("a\u000ab\u000d\u0009\u0000\u001f")"},
      {"\x7f 会 \u2028", "\"\x7f 会 \u2028\""},
      {"</script>", R"("</script>")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.text), c.literal);
    // What the JSON parser reads back is the text itself.
    EXPECT_EQ(nlohmann::json::parse(c.literal).get<std::string>(), c.text);
  }
}

}  // namespace
}  // namespace json
