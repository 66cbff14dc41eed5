/*
 * Checks the reader's exact error texts and the values it accepts, case by case, against parsed
 * JSON. Each test goes through with_root, which parses a text and hands its root Value to a
 * reader. read_person shows the record pattern: read_fields dispatches each known member by index,
 * and first_missing runs afterwards with the list of optional fields. The record cases pin the
 * order of failures: type errors and duplicates are reported in document order, missing fields in
 * field order.
 */
#include "lib/json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace json {
namespace {

// Parses `text` and hands its root to `f`, so that the Document outlives the value.
template <class F>
auto with_root(std::string_view text, F&& f) {
  Result<Document> doc = Document::parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  // A failed parse is recorded as a test failure, but the reader still runs on a null root, so the
  // caller's later assertions fail on that instead of dereferencing a failed Result.
  if (!doc.ok()) doc = Document::parse("null");
  return f(doc->root());
}

TEST(ReaderTest, DescribesWhatWasFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"9223372036854775808", "integer `9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {"5e0", "floating point `5.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e20", "floating point `1e+20`"},
      {"1.5e-7", "floating point `1.5e-07`"},
      {"123456789.125", "floating point `123456789.125`"},
      {"\"abc\"", "string \"abc\""},
      {"\"\"", "string \"\""},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"\"日本\"", "string \"日本\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (auto [text, expected] : cases) {
    // The input text is streamed on failure so that the failing case is named.
    EXPECT_EQ(with_root(text, [](Value v) { return describe(v); }), expected) << text;
  }
}

TEST(ReaderTest, ReadsSigned64BitIntegers) {
  // The first row is one past INT64_MAX, so it arrives as a big integer and fails as an invalid
  // value. Floats, even whole ones like 1.0, and digit strings fail as invalid types instead.
  const std::pair<const char*, const char*> rejected[] = {
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected i64"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"\"123\"", "invalid type: string \"123\", expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[1]", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected i64"},
  };
  for (auto [text, error] : rejected) {
    // read_i64 is passed as the function itself; with_root calls it with the root Value.
    Result<int64_t> r = with_root(text, read_i64);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error);
  }
  // Both ends of the int64_t range are accepted, including INT64_MIN, whose magnitude is one past
  // INT64_MAX.
  const std::pair<const char*, int64_t> accepted[] = {
      {"0", 0},
      {"-1", -1},
      {"1700000000000", 1700000000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (auto [text, value] : accepted) {
    Result<int64_t> r = with_root(text, read_i64);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, value);
  }
}

TEST(ReaderTest, ReadsStrings) {
  EXPECT_EQ(*with_root("\"\\u3042\"", read_string), "\xe3\x81\x82");
  EXPECT_EQ(with_root("5", read_string).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(with_root("null", read_string).error(), "invalid type: null, expected a string");
}

TEST(ReaderTest, ReadsVariantIdentifiers) {
  // Index 2 is "signedOut". Matching is case-sensitive, so "Next" below is unknown, and the empty
  // string is shown as empty backquotes.
  constexpr std::string_view kinds[] = {"next", "none", "signedOut", "offline"};
  auto read = [&](Value v) { return read_variant_identifier(v, kinds); };
  EXPECT_EQ(*with_root("\"signedOut\"", read), 2u);
  const std::pair<const char*, const char*> rejected[] = {
      {"\"nope\"",
       "unknown variant `nope`, expected one of `next`, `none`, `signedOut`, `offline`"},
      {"\"Next\"",
       "unknown variant `Next`, expected one of `next`, `none`, `signedOut`, `offline`"},
      {"\"\"", "unknown variant ``, expected one of `next`, `none`, `signedOut`, `offline`"},
      {"5", "invalid type: integer `5`, expected variant identifier"},
      {"null", "invalid type: null, expected variant identifier"},
      {"false", "invalid type: boolean `false`, expected variant identifier"},
      {"2.5", "invalid type: floating point `2.5`, expected variant identifier"},
      {"[\"next\"]", "invalid type: sequence, expected variant identifier"},
      {"{}", "invalid type: map, expected variant identifier"},
  };
  for (auto [text, error] : rejected)
    EXPECT_EQ(with_root(text, read).error(), error) << text;
}

TEST(ReaderTest, UnknownVariantListsTheChoicesInPlainEnglish) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  // An empty span, one name and two names get the three short forms; three or more names get the
  // "one of" list tested above.
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(invalid_length(3, "struct Words with 34 elements").message,
            "invalid length 3, expected struct Words with 34 elements");
}

// A record of two required strings and one optional integer, read the way the
// shell's messages are read.
struct Person {
  std::string name;
  std::string city;
  std::optional<int64_t> age;
};

Result<Person> read_person(Value v) {
  constexpr std::string_view fields[] = {"name", "city", "age"};
  // Holds index 2, so only "age" may be absent.
  constexpr size_t optional[] = {2};
  Person p;
  std::vector<bool> seen;
  // The lambda writes straight into p. Fields 0 and 1 are both strings and are told apart by
  // index; field 2 is the integer.
  Status failed = read_fields(
      v, "struct Person", fields,
      [&](size_t field, Value value) -> Status {
        if (field == 2) {
          Result<int64_t> age = read_i64(value);
          // failure() copies the error out so that the lambda can return it as a Status, which
          // stops read_fields at this member.
          if (!age) return age.failure();
          p.age = *age;
          return std::nullopt;
        }
        Result<std::string> s = read_string(value);
        if (!s) return s.failure();
        (field == 0 ? p.name : p.city) = std::move(*s);
        return std::nullopt;
      },
      &seen);
  // A read error or a duplicate is reported first. first_missing runs only after every member has
  // been read, since read_fields fills seen only on success.
  if (failed) return *failed;
  if (Status missing = first_missing(fields, seen, optional)) return *missing;
  return p;
}

TEST(ReaderTest, ReadsFieldsInDocumentOrder) {
  // The rows with several faults pin which one is reported. In the duplicate-city row, the second
  // city is caught as a duplicate before its integer value is read. In the age row, the float
  // fails on the first member before the duplicate name is reached.
  const std::pair<const char*, const char*> rejected[] = {
      {"[]", "invalid type: sequence, expected struct Person"},
      {"\"x\"", "invalid type: string \"x\", expected struct Person"},
      {"{}", "missing field `name`"},
      // Missing fields are named in field order, not document order.
      {R"({"age": 1})", "missing field `name`"},
      {R"({"name": "a"})", "missing field `city`"},
      {R"({"name": "a", "name": "b", "city": "c"})", "duplicate field `name`"},
      // The first failure in document order wins.
      {R"({"name": 1, "name": "b"})", "invalid type: integer `1`, expected a string"},
      {R"({"city": "c", "name": "a", "city": 5})", "duplicate field `city`"},
      {R"({"age": 1.5, "name": "a", "name": "b"})",
       "invalid type: floating point `1.5`, expected i64"},
      // Unknown keys are never duplicates and never read; close look-alikes
      // do not count.
      {R"({"Name": "a", "city": "c"})", "missing field `name`"},
  };
  for (auto [text, error] : rejected) {
    Result<Person> p = with_root(text, read_person);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_EQ(p.error(), error) << text;
  }

  Result<Person> p = with_root(
      R"({"x": 1, "x": [{"name": 5}], "city": "c", "name": "a", "y": null, "x": {}})", read_person);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "a");
  EXPECT_EQ(p->city, "c");
  EXPECT_FALSE(p->age.has_value());
  // A negative age is accepted; read_i64 has no lower bound other than INT64_MIN.
  EXPECT_EQ(with_root(R"({"name": "a", "city": "c", "age": -3})", read_person)->age, -3);
}

}  // namespace
}  // namespace json
