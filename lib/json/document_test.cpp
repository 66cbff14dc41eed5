/*
 * Exercises json::Document through its public views: kinds at the int64 edges, member and element
 * order with nested values skipped, values outliving a move, deep nesting, each value's exact
 * text, and rejections with their message.
 */
#include "lib/json/document.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace json {
namespace {

// On failure the expectation is recorded and a Null document parsed from "null" is returned, so
// the caller's checks still run against it.
Document parse_ok(std::string_view text) {
  Result<Document> doc = Document::parse(text);
  EXPECT_TRUE(doc.ok()) << text << ": " << (doc.ok() ? "" : doc.error());
  if (!doc.ok()) return std::move(*Document::parse("null"));
  return std::move(doc).value();
}

TEST(DocumentTest, ScalarsKeepTheirKindAndValue) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // 9223372036854775808 comes as unsigned above INT64_MAX and is kept as digits;
  // 18446744073709551616 and -9223372036854775809 come as doubles whose raw text has no '.', 'e'
  // or 'E', so they stay BigInteger; -0 and 1e3 keep the kind their spelling gives.
  const Case cases[] = {
      {"null", Kind::Null},
      {"true", Kind::Boolean},
      {"0", Kind::Integer},
      {"-0", Kind::Integer},
      {"9223372036854775807", Kind::Integer},
      {"-9223372036854775808", Kind::Integer},
      {"9223372036854775808", Kind::BigInteger},
      {"18446744073709551615", Kind::BigInteger},
      {"18446744073709551616", Kind::BigInteger},
      {"-9223372036854775809", Kind::BigInteger},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"1E3", Kind::Float},
      {"-2.5e-3", Kind::Float},
      {"\"x\"", Kind::String},
      {"[]", Kind::Sequence},
      {"{}", Kind::Map},
  };
  for (const Case& c : cases) {
    Document doc = parse_ok(c.text);
    EXPECT_EQ(doc.root().kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse_ok("-9223372036854775808").root().integer(), INT64_MIN);
  EXPECT_EQ(parse_ok("9223372036854775807").root().integer(), INT64_MAX);
  EXPECT_EQ(parse_ok("9223372036854775808").root().text(), "9223372036854775808");
  EXPECT_EQ(parse_ok("-9223372036854775809").root().text(), "-9223372036854775809");
  EXPECT_EQ(parse_ok("123456789012345678901234567890").root().text(),
            "123456789012345678901234567890");
  EXPECT_EQ(parse_ok("1e3").root().number(), 1000.0);
  EXPECT_FALSE(parse_ok("false").root().boolean());
  EXPECT_EQ(parse_ok(R"("a\"b\u00e9\ud83d\ude00")").root().text(), "a\"b\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(DocumentTest, MembersStayInDocumentOrderWithRepeats) {
  Document doc = parse_ok(R"({"b": 1, "a": {"x": [1, {"y": 2}]}, "b": [], "c": "s", "b": null})");
  std::vector<std::pair<std::string, Kind>> seen;
  for (Member m : doc.root().members())
    seen.emplace_back(std::string(m.key), m.value.kind());
  const std::vector<std::pair<std::string, Kind>> expected = {
      {"b", Kind::Integer}, {"a", Kind::Map},  {"b", Kind::Sequence},
      {"c", Kind::String},  {"b", Kind::Null},
  };
  EXPECT_EQ(seen, expected);
  // Five members, although there are only three distinct keys: the map's count grows once per
  // member value, and repeats are not merged.
  EXPECT_EQ(doc.root().size(), 5u);
}

TEST(DocumentTest, ElementsSkipOverNestedValues) {
  Document doc = parse_ok(R"([[1, [2, 3]], {"a": {"b": [4]}}, 5, [], {}])");
  std::vector<Kind> kinds;
  for (Value v : doc.root().elements())
    kinds.push_back(v.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Sequence, Kind::Map, Kind::Integer, Kind::Sequence,
                                      Kind::Map}));
  EXPECT_EQ(doc.root().size(), 5u);
  auto it = doc.root().elements().begin();
  EXPECT_EQ((*it).size(), 2u);
  // One step from [1, [2, 3]] jumps its whole span of five nodes and lands on the map.
  ++it;
  Member inner = *(*it).members().begin();
  EXPECT_EQ(inner.key, "a");
  EXPECT_EQ((*(*inner.value.members().begin()).value.elements().begin()).integer(), 4);
}

TEST(DocumentTest, ValuesSurviveAMoveOfTheDocument) {
  Document doc = parse_ok(R"({"k": "v"})");
  Value root = doc.root();
  // root points into the node vector's buffer, which the vector's move hands over unchanged, so
  // root still reads the moved document.
  Document moved = std::move(doc);
  EXPECT_EQ((*root.members().begin()).value.text(), "v");
  EXPECT_EQ((*moved.root().members().begin()).key, "k");
}

TEST(DocumentTest, DeepNestingNeitherOverflowsTheStackNorFails) {
  const size_t depth = 200000;
  // This builds 200000 open brackets under "skip". The builder tracks open containers in a vector,
  // and the member iterator passes the whole value in one jump of its span.
  std::string text =
      "{\"skip\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"keep\": true}";
  Document doc = parse_ok(text);
  std::vector<std::string> keys;
  for (Member m : doc.root().members())
    keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"skip", "keep"}));
}

// The raw text of every value in document order, the root first; a
// container's values follow it. Iterative, as the document is.
std::vector<std::string_view> raw_texts(std::string_view text, const Document& doc) {
  std::vector<std::string_view> out;
  std::vector<Value> pending = {doc.root()};
  while (!pending.empty()) {
    Value v = pending.back();
    pending.pop_back();
    out.push_back(raw_text(text, v));
    std::vector<Value> inner;
    if (v.kind() == Kind::Map) {
      for (Member m : v.members())
        inner.push_back(m.value);
    } else if (v.kind() == Kind::Sequence) {
      for (Value e : v.elements())
        inner.push_back(e);
    }
    // Children are pushed in reverse so the next pop takes the first of them, giving the root,
    // then each container before its contents, in document order.
    pending.insert(pending.end(), inner.rbegin(), inner.rend());
  }
  return out;
}

TEST(DocumentTest, EachValueKnowsItsTextAsWritten) {
  struct Case {
    std::string text;
    std::vector<std::string_view> raw;
  };
  // Extents leave out the white space and BOM around the root but keep spaces inside containers.
  // Brackets inside strings, as in "}]", do not end a container, and numbers keep their spelling,
  // such as -1.5e3 and 1e300.
  const Case cases[] = {
      {"1", {"1"}},
      {" \t-1.5e+3\r\n", {"-1.5e+3"}},
      {"\xEF\xBB\xBF true ", {"true"}},
      {R"("a\"b\\")", {R"("a\"b\\")"}},
      {"[]", {"[]"}},
      {"[1,22 , 333]", {"[1,22 , 333]", "1", "22", "333"}},
      {R"({ "b" : [1, {"x": "}]"}] , "a":"q\"}", "b":null,"n" : -1.5e3 })",
       {R"({ "b" : [1, {"x": "}]"}] , "a":"q\"}", "b":null,"n" : -1.5e3 })", R"([1, {"x": "}]"}])",
        "1", R"({"x": "}]"})", R"("}]")", R"("q\"}")", "null", "-1.5e3"}},
      {"{\"k\\u00e9\":\n\t{\"\":[[],{}]},\"z\":0}",
       {"{\"k\\u00e9\":\n\t{\"\":[[],{}]},\"z\":0}", "{\"\":[[],{}]}", "[[],{}]", "[]", "{}", "0"}},
      {"[18446744073709551616,1e300,\"\\ud83d\\ude00\",false]",
       {"[18446744073709551616,1e300,\"\\ud83d\\ude00\",false]", "18446744073709551616", "1e300",
        "\"\\ud83d\\ude00\"", "false"}},
  };
  for (const Case& c : cases) {
    Document doc = parse_ok(c.text);
    EXPECT_EQ(raw_texts(c.text, doc), c.raw) << c.text;
  }
}

TEST(DocumentTest, RejectsTextThatIsNotOneJsonValue) {
  // 1e400 fails as a number too large for a double. The rest are syntax, escape or UTF-8 errors,
  // trailing text, or a comment, which the parser is told not to skip.
  const char* cases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "Infinity",
      "1e400",
      "'x'",
      "\"unterminated",
      "\"tab\there\"",
      "\"\\ud800\"",
      "\"\\x\"",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",  // a surrogate encoded in UTF-8
      "null null",
      "{} x",
      "/* comment */ 1",
      "tru",
  };
  for (const char* text : cases) {
    Result<Document> doc = Document::parse(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_TRUE(doc.error().starts_with("invalid JSON: ")) << doc.error();
    // The parser's bracketed exception tag is stripped, and the loop below holds because the echo
    // of the last read token is cut off.
    EXPECT_EQ(doc.error().find("[json.exception"), std::string::npos) << doc.error();
    // The text goes back to the sender; it never echoes bytes that are not UTF-8.
    for (unsigned char c : doc.error())
      EXPECT_LT(c, 0x80) << doc.error();
  }
}

TEST(DocumentTest, SyntaxErrorsSayWhere) {
  Result<Document> doc = Document::parse("{\"a\": tru}");
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().find("line 1, column"), std::string::npos) << doc.error();
}

}  // namespace
}  // namespace json
