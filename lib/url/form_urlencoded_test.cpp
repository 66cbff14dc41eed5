/*
 * Tests the form parser and serialiser, their round trip, and percent_decode. Expected outputs are
 * written out by hand, or built by an independent loop, rather than produced by the code under
 * test.
 */
#include <gtest/gtest.h>

#include "lib/url/url.h"

namespace url {
namespace {

TEST(FormUrlencoded, Parse) {
  struct Case {
    std::string_view input;
    NameValueList expected;
  };
  // Empty segments from "&&&" are dropped, and repeated names keep their order. A '%' not followed
  // by two hex digits stays literal, so "%41%zz%4" decodes only its first escape, to "A%zz%4".
  const Case cases[] = {
      {"", {}},
      {"&&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"=", {{"", ""}}},
      {"a==b=c", {{"a", "=b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%26%3D", {{"+", "&="}}},
      {"%41%zz%4=%", {{"A%zz%4", "%"}}},
      {"next=%2Fhome%3Fa%3D1", {{"next", "/home?a=1"}}},
      {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      {"k=\xC3\xA9", {{"k", "\xC3\xA9"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(form_urlencoded_parse(c.input), c.expected) << c.input;
}

TEST(FormUrlencoded, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view input;
    std::string expected_value;
  };
  // Each expected value counts one U+FFFD per maximal ill-formed subpart. For example, the three
  // bytes of an encoded surrogate give three U+FFFD, while the truncated "%E2%82" gives one.
  const Case cases[] = {
      {"v=%FF", fffd},                                // never a UTF-8 byte
      {"v=a%C3", "a" + fffd},                         // truncated at the end
      {"v=%C3%28", fffd + "("},                       // bad continuation is reprocessed
      {"v=%E2%82", fffd},                             // one U+FFFD per maximal subpart
      {"v=%ED%A0%80", fffd + fffd + fffd},            // encoded surrogate
      {"v=%C0%AF", fffd + fffd},                      // overlong
      {"v=%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"v=\xFF"
       "x",
       fffd + "x"},  // raw invalid byte
  };
  for (const auto& c : cases) {
    const auto pairs = form_urlencoded_parse(c.input);
    ASSERT_EQ(pairs.size(), 1u) << c.input;
    EXPECT_EQ(pairs[0].second, c.expected_value) << c.input;
  }
}

TEST(FormUrlencoded, SerializeKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_urlencoded_serialize({}), "");
  EXPECT_EQ(form_urlencoded_serialize({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
  EXPECT_EQ(form_urlencoded_serialize({{"", ""}, {"", ""}}), "=&=");
  EXPECT_EQ(form_urlencoded_serialize({{"q", "a b+c"}}), "q=a+b%2Bc");
  EXPECT_EQ(form_urlencoded_serialize({{"next", "/path?x=1&y=2#f"}}),
            "next=%2Fpath%3Fx%3D1%26y%3D2%23f");
  EXPECT_EQ(form_urlencoded_serialize({{"k", "\xC3\xA9\xE2\x82\xAC"}}), "k=%C3%A9%E2%82%AC");
  // The invalid byte is first replaced by U+FFFD, then the three UTF-8 bytes of U+FFFD are
  // percent-encoded.
  EXPECT_EQ(form_urlencoded_serialize({{"k", "\xFF"}}), "k=%EF%BF%BD");

  // Every ASCII byte: only alphanumerics and *-._ stay, space becomes '+'.
  std::string all;
  for (int c = 0; c < 0x80; ++c)
    all += static_cast<char>(c);
  // The name is empty, so the output starts with "="; substr(1) drops it and leaves only the
  // encoded value.
  const std::string out = form_urlencoded_serialize({{"", all}}).substr(1);
  std::string expected;
  for (int c = 0; c < 0x80; ++c) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      expected += static_cast<char>(c);
    } else if (c == ' ') {
      expected += '+';
    } else {
      char hex[4];
      // The format "%%%02X" writes a literal '%' and two uppercase hex digits. hex[4] holds those
      // three characters plus the NUL.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      expected += hex;
    }
  }
  EXPECT_EQ(out, expected);
}

TEST(FormUrlencoded, RoundTrips) {
  const NameValueList lists[] = {
      {{"a", "1"}},
      {{"a b", "c&d=e"}, {"", ""}, {"+", "%"}},
      {{"next", "/signin?x=%2F#frag"}, {"next", "second"}},
      {{"\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\x89 \x7F\x01"}},
  };
  for (const auto& list : lists) {
    const std::string text = form_urlencoded_serialize(list);
    EXPECT_EQ(form_urlencoded_parse(text), list) << text;
    // The second check also tests the other direction: re-serialising the parsed list must
    // reproduce the text byte for byte.
    EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(text)), text);
  }
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  // percent_decode leaves '+' as it is. Turning '+' into a space happens only in the form decoder,
  // before decoding.
  EXPECT_EQ(percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));
  EXPECT_EQ(percent_decode("+"), "+");
}

}  // namespace
}  // namespace url
