#include "lib/utf8/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace utf8 {
namespace {

using namespace std::string_literals;

struct Expected {
  bool valid;
  char32_t code_point;
  size_t length;
  bool operator==(const Expected&) const = default;
};

std::vector<Expected> steps(std::string_view text) {
  std::vector<Expected> out;
  for (size_t i = 0; i < text.size();) {
    Step step = decode(text, i);
    out.push_back({step.valid, step.code_point, step.length});
    i += step.length;
  }
  return out;
}

constexpr char32_t R = kReplacementCharacter;
const Expected kError1{false, R, 1}, kError2{false, R, 2}, kError3{false, R, 3};

TEST(Decode, StepsTable) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> steps;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"ASCII and NUL", "a\0"s, {{true, 'a', 1}, {true, 0, 1}}},
      {"U+007F, U+0080", "\x7F\xC2\x80", {{true, 0x7F, 1}, {true, 0x80, 2}}},
      {"U+07FF, U+0800", "\xDF\xBF\xE0\xA0\x80", {{true, 0x7FF, 2}, {true, 0x800, 3}}},
      {"U+D7FF, U+E000", "\xED\x9F\xBF\xEE\x80\x80", {{true, 0xD7FF, 3}, {true, 0xE000, 3}}},
      {"U+FFFF, U+10000", "\xEF\xBF\xBF\xF0\x90\x80\x80", {{true, 0xFFFF, 3}, {true, 0x10000, 4}}},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", {{true, 0x10FFFF, 4}}},
      {"overlong two bytes", "\xC0\x80\xC1\xBF", {kError1, kError1, kError1, kError1}},
      {"overlong three bytes", "\xE0\x80\x80", {kError1, kError1, kError1}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {kError1, kError1, kError1, kError1}},
      {"surrogates",
       "\xED\xA0\x80\xED\xBF\xBF",
       {kError1, kError1, kError1, kError1, kError1, kError1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {kError1, kError1, kError1, kError1}},
      {"never a lead byte", "\xF5\xFF\x80\xBF", {kError1, kError1, kError1, kError1}},
      {"cut at the end", "\xF0\x9F\x98", {kError3}},
      {"cut by ASCII",
       "\xE3\x81"
       "A",
       {kError2, {true, 'A', 1}}},
      {"lead then ASCII",
       "\xE3"
       "A",
       {kError1, {true, 'A', 1}}},
      {"lead then lead", "\xC3\xC3\xA9", {kError1, {true, 0xE9, 2}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(steps(c.text), c.steps) << c.what;
}

TEST(Decode, ValidityCountAndReplacementAgreeWithTheSteps) {
  // Unicode's example of replacing maximal subparts (Table 3-8) and the
  // cases above in one text.
  const std::string mixed =
      "a\xF1\x80\x80\xE1\x80\xC2"
      "b\x80"
      "c\x80\xBF"
      "d";
  EXPECT_EQ(replacing_invalid(mixed), "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_FALSE(is_valid(mixed));
  EXPECT_EQ(count_scalar_values(mixed), std::nullopt);

  const std::string good = "a\xC3\xA9\xE4\xBC\x9A\xF0\x9F\x98\x80";  // aé会😀
  EXPECT_TRUE(is_valid(good));
  EXPECT_EQ(replacing_invalid(good), good);
  EXPECT_EQ(count_scalar_values(good), 4u);
  EXPECT_EQ(count_scalar_values(""), 0u);
  EXPECT_FALSE(is_valid(good.substr(0, good.size() - 1)));

  std::string out = "x";
  append_replacing_invalid(out, "\xFF");
  EXPECT_EQ(out, "x\uFFFD");

  EXPECT_TRUE(is_ascii("plain \x7F"));
  EXPECT_FALSE(is_ascii(good));
}

}  // namespace
}  // namespace utf8
