// UTF-8 helpers for the parser: validity, ASCII checks, and decoding with
// replacement of ill-formed sequences as the Encoding Standard's UTF-8 decoder
// does (one U+FFFD per maximal ill-formed subpart).
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

bool is_ascii(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each ill-formed sequence replaced by U+FFFD.
void append_utf8_replacing_invalid(std::string& out, std::string_view bytes);

inline std::string utf8_replacing_invalid(std::string_view bytes) {
  std::string out;
  append_utf8_replacing_invalid(out, bytes);
  return out;
}

}  // namespace url::detail
