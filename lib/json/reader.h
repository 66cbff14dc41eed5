// Strict typed reading of a json::Document, with stable error texts.
//
// The texts follow one pattern that callers may show or log as they are:
//
//   invalid type: <found>, expected <expected>
//       <found> is describe(value): null, boolean `true`, integer `5`,
//       floating point `1.5`, string "abc", sequence, map
//   invalid value: integer `9223372036854775808`, expected i64
//   missing field `kind`
//   duplicate field `title`
//   unknown variant `nope`, expected one of `a`, `b`, `c`
//   invalid length 3, expected struct Words with 34 elements
//
// A record is read from a map with read_fields, which walks the members in
// document order, skips unknown keys, reports a known key seen twice and
// leaves the check for missing fields to the caller, in the caller's order:
//
//   constexpr std::string_view kFields[] = {"name", "age"};
//   json::Status s = json::read_fields(v, "struct Person", kFields,
//       [&](size_t field, json::Value value) -> json::Status { ... });
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/document.h"
#include "lib/json/result.h"

namespace json {

// How a value is named in "invalid type" texts.
std::string describe(Value value);

// The shortest decimal form that reads back to the same double, with ".0"
// added when it has neither a point nor an exponent: 1000.0, 1.5, 1e+20.
std::string format_float(double number);

// Error texts.
Error invalid_type(Value found, std::string_view expected);
Error invalid_value(Value found, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants);
Error invalid_length(size_t length, std::string_view expected);

// A signed 64-bit integer: "expected i64". A number with a fraction or an
// exponent and a string of digits are of the wrong type; an integer outside
// the range is an invalid value.
Result<int64_t> read_i64(Value value);

// A string: "expected a string".
Result<std::string> read_string(Value value);

// The value naming the variant of an enum: a string that is one of `variants`.
// Gives the index of the variant. Other types fail with "expected variant
// identifier", other strings with the unknown-variant text.
Result<size_t> read_variant_identifier(Value value, std::span<const std::string_view> variants);

// Reads the members of a map in document order. A member whose key is not in
// `fields` is skipped with its value. The first member with a known key is
// handed to read_field(field index, value); a second one fails with the
// duplicate-field text. The first error ends the reading. A value that is not a
// map fails with invalid_type(value, expected).
//
// On success, `seen` (when given) holds for each field whether it was present.
template <class ReadField>
Status read_fields(Value value, std::string_view expected, std::span<const std::string_view> fields,
                   ReadField&& read_field, std::vector<bool>* seen = nullptr);

// The first field, in `fields` order, that is required and was not seen, as
// the missing-field error; nothing when all are there. `optional` lists the
// indexes of fields that may be absent.
Status first_missing(std::span<const std::string_view> fields, const std::vector<bool>& seen,
                     std::span<const size_t> optional = {});

// ---------------------------------------------------------------------------

template <class ReadField>
Status read_fields(Value value, std::string_view expected, std::span<const std::string_view> fields,
                   ReadField&& read_field, std::vector<bool>* seen) {
  if (value.kind() != Kind::Map) return invalid_type(value, expected);
  std::vector<bool> present(fields.size(), false);
  for (Member member : value.members()) {
    size_t field = 0;
    while (field < fields.size() && fields[field] != member.key)
      ++field;
    if (field == fields.size()) continue;
    if (present[field]) return duplicate_field(fields[field]);
    present[field] = true;
    if (Status failed = read_field(field, member.value)) return failed;
  }
  if (seen) *seen = std::move(present);
  return std::nullopt;
}

}  // namespace json
