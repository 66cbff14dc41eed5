// The UTF-8 decoder: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF), each maximal ill-formed subpart taken as
// one error, as the Encoding Standard's UTF-8 decoder does (so that replacing
// errors gives one U+FFFD per maximal subpart).
//
//   for (size_t i = 0; i < text.size();) {
//     utf8::Step step = utf8::decode(text, i);
//     if (step.valid) use(step.code_point);
//     i += step.length;
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding.
struct Step {
  bool valid = false;
  // The scalar value of a well-formed sequence; U+FFFD for an error.
  char32_t code_point = kReplacementCharacter;
  // The bytes taken, at least 1: the sequence, or the maximal ill-formed
  // subpart (a byte that cannot start a sequence, or a lead byte with the
  // continuation bytes that still fit it, up to the first that does not or
  // the end of the text).
  size_t length = 1;
};

// Decodes the sequence that starts at `text[at]`; `at` must be inside `text`.
Step decode(std::string_view text, size_t at);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

// Appends `text` to `out` with each error replaced by U+FFFD.
void append_replacing_invalid(std::string& out, std::string_view text);

inline std::string replacing_invalid(std::string_view text) {
  std::string out;
  append_replacing_invalid(out, text);
  return out;
}

// The number of scalar values in `text`; nothing when it is not well-formed.
std::optional<size_t> count_scalar_values(std::string_view text);

}  // namespace utf8
