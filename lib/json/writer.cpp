/*
 * Turns JSON values into compact text and quotes strings for JSON and JavaScript. Both write
 * overloads and write_unaltered share compact and differ only in how they handle ill-formed UTF-8:
 * replace substitutes a replacement character, while strict throws, which write_unaltered turns
 * into an empty optional.
 */
#include "lib/json/writer.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace json {
namespace {

template <class Json>
std::string compact(const Json& value, typename Json::error_handler_t on_invalid_utf8) {
  // Indent -1 writes no line breaks or spaces, and ensure_ascii false leaves non-ASCII text as
  // UTF-8 bytes.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, on_invalid_utf8);
}

}  // namespace

std::string write(const nlohmann::json& value) {
  return compact(value, nlohmann::json::error_handler_t::replace);
}

std::string write(const nlohmann::ordered_json& value) {
  return compact(value, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> write_unaltered(const nlohmann::ordered_json& value) {
  try {
    return compact(value, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::nullopt;
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace json
