/*
 * Builds the error texts returned by the typed readers, along with the readers themselves.
 * describe names a found value by its kind, quoting strings through quoted and floats through
 * format_float, and invalid_type and invalid_value wrap that name in their fixed frames. read_i64,
 * read_string and read_variant_identifier each check the kind first and fall back to those texts.
 * first_missing runs after read_fields has filled `seen`, so that missing fields are reported in
 * field order rather than document order.
 */
#include "lib/json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

namespace {

// A string as the error texts quote it: in double quotes, with the quote, the
// backslash and control characters escaped, so that the text stays one line.
std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_float(double number) {
  // Non-finite values get fixed names before to_chars is reached.
  if (!std::isfinite(number)) return std::isnan(number) ? "NaN" : (number < 0 ? "-inf" : "inf");
  char buf[64];
  // Without a format argument, to_chars gives the shortest text that reads back to the same
  // double: 1e3 gives 1000 and 1e20 gives 1e+20. The ".0" step then turns 1000 into 1000.0 and -0
  // into -0.0, while 1e+20 already holds an 'e' and is left alone.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string describe(Value value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return value.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::to_string(value.integer()) + "`";
    case Kind::BigInteger:
      return "integer `" + value.text() + "`";
    case Kind::Float:
      return "floating point `" + format_float(value.number()) + "`";
    case Kind::String:
      return "string " + quoted(value.text());
    case Kind::Sequence:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  // Reached only if kind() returns a value outside the listed enumerators.
  return "value";
}

Error invalid_type(Value found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_value(Value found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view field) {
  return Error{"missing field `" + std::string(field) + "`"};
}

Error duplicate_field(std::string_view field) {
  return Error{"duplicate field `" + std::string(field) + "`"};
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(found) + "`, ";
  if (variants.empty()) {
    text += "there are no variants";
  } else if (variants.size() == 1) {
    text += "expected `" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    text += "expected `" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    text += "expected one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) text += ", ";
      text += "`" + std::string(variants[i]) + "`";
    }
  }
  return Error{std::move(text)};
}

Error invalid_length(size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Result<int64_t> read_i64(Value value) {
  switch (value.kind()) {
    case Kind::Integer:
      return value.integer();
    case Kind::BigInteger:
      // An integer that arrives as BigInteger is the right type but does not fit an int64_t, so it
      // gets the invalid-value frame rather than invalid-type.
      return invalid_value(value, "i64");
    default:
      return invalid_type(value, "i64");
  }
}

Result<std::string> read_string(Value value) {
  if (value.kind() != Kind::String) return invalid_type(value, "a string");
  return value.text();
}

Result<size_t> read_variant_identifier(Value value, std::span<const std::string_view> variants) {
  if (value.kind() != Kind::String) return invalid_type(value, "variant identifier");
  for (size_t i = 0; i < variants.size(); ++i) {
    // Comparison is exact and case-sensitive, and the first match wins, so a name listed twice in
    // `variants` yields the lower index.
    if (variants[i] == value.text()) return i;
  }
  return unknown_variant(value.text(), variants);
}

Status first_missing(std::span<const std::string_view> fields, const std::vector<bool>& seen,
                     std::span<const size_t> optional) {
  for (size_t field = 0; field < fields.size(); ++field) {
    // A `seen` shorter than `fields` counts the fields past its end as absent, as with an empty
    // vector that read_fields never filled.
    if (field < seen.size() && seen[field]) continue;
    bool may_be_absent = false;
    // A linear scan of `optional` for each field; indexes in `optional` past the end of `fields`
    // never match and have no effect.
    for (size_t o : optional)
      may_be_absent = may_be_absent || o == field;
    // Fields are walked in `fields` order, so if only age is given, name is reported even though
    // city is missing too.
    if (!may_be_absent) return missing_field(fields[field]);
  }
  return std::nullopt;
}

}  // namespace json
