// Property checks over generated inputs: a parsed URL's serialisation parses
// back to the same URL, with or without a base.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace url {
namespace {

template <size_t N>
std::string_view pick(std::mt19937& rng, const std::string_view (&pieces)[N]) {
  return pieces[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Inputs shaped like URLs (scheme, authority, path, query, fragment), each
// part drawn from the characters the parser branches on, so that most of
// them reach the parser's inner states.
std::string generate(std::mt19937& rng) {
  // clang-format off
  static const std::string_view kSchemes[] = {
      "", "", "http:", "HTTPS:", "file:", "sc:", "blob:", "a:", "ws:", "web+demo:"};
  static const std::string_view kStarts[] = {"", "/", "//", "///", "\\\\", "/\\", "////"};
  static const std::string_view kAuthority[] = {
      "", "", "host", "EXAMPLE.com", "user:pw@h", "@h", "a@b@c", ":pw@h", "h:8080", "h:80",
      "h:", "[::1]", "[1:2::3]", "1.2.3.4", "0x7f.1", "09", "xn--zca", "xn--a", "x%41",
      "%2e", "C:", "c|", "localhost", "\xC3\x9F", "\xE2\x80\x8D", "\xE3\x80\x82", "h\xFF",
      " h", "h^", "h%00"};
  static const std::string_view kSegments[] = {
      "", "", ".", "..", "%2e", "%2E%2e", ".%2e", "a", "b c", "C:", "c|", "%", "%zz", "%41",
      "\xC3\xA9", "\xF0\x9F\x98\x80", "'\"<>`{}^|", "\x01\x7F", "\t", "x\ny"};
  static const std::string_view kSeparators[] = {"/", "/", "\\", "//"};
  static const std::string_view kTails[] = {
      "", "", "?", "#", "?q=1&b=a b", "?'\"<>`", "#f g", "?#", "?x#y", "#\xC3\xA9", " ?x",
      " #y", "  "};
  // clang-format on
  std::string out(pick(rng, kSchemes));
  out += pick(rng, kStarts);
  out += pick(rng, kAuthority);
  const int segments = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < segments; ++i) {
    if (i > 0 || std::uniform_int_distribution<int>(0, 3)(rng) != 0) out += pick(rng, kSeparators);
    out += pick(rng, kSegments);
  }
  out += pick(rng, kTails);
  return out;
}

TEST(RoundTrip, SerialisationsParseBackToTheSameUrl) {
  std::mt19937 rng(20240611);
  const std::string_view bases[] = {"http://example.com/a/b?c#d", "file:///C:/dir/file",
                                    "sc://host/path", "about:blank"};
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string input = generate(rng);
    const auto base = Url::parse(bases[static_cast<size_t>(i) % 4]);
    for (const Url* b : {static_cast<const Url*>(nullptr), &*base}) {
      const auto u = Url::parse(input, b);
      if (!u) continue;
      ++parsed;
      const std::string href = u->href();
      const std::string context = "input " + testing::PrintToString(input) + " -> " + href;
      const auto again = Url::parse(href);
      ASSERT_TRUE(again.has_value()) << context;
      EXPECT_EQ(again->href(), href) << context;
      EXPECT_EQ(again->host_record(), u->host_record()) << context;
      EXPECT_EQ(again->port_number(), u->port_number()) << context;
      EXPECT_EQ(again->pathname(), u->pathname()) << context;
      EXPECT_EQ(again->query(), u->query()) << context;
      EXPECT_EQ(again->fragment(), u->fragment()) << context;
    }
  }
  EXPECT_GT(parsed, 15000);  // most generated inputs reach the inner states
}

}  // namespace
}  // namespace url
