#include "lib/utf8/utf8.h"

namespace utf8 {
namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

}  // namespace

Step decode(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Step{true, lead, 1};
  // The continuation bytes a lead byte needs, and the range its first one
  // must fall in: narrower after E0 and F0 (no overlong forms), ED (no
  // surrogates) and F4 (nothing above U+10FFFF).
  size_t needed;
  char32_t code_point;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    code_point = lead & 0x07;
  } else {
    return Step{};
  }
  for (size_t k = 1; k <= needed; ++k) {
    if (at + k >= text.size()) return Step{false, kReplacementCharacter, k};
    const auto c = static_cast<unsigned char>(text[at + k]);
    if (c < lower || c > upper) return Step{false, kReplacementCharacter, k};
    code_point = (code_point << 6) | (c & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return Step{true, code_point, needed + 1};
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Step step = decode(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

void append_replacing_invalid(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size();) {
    Step step = decode(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out += kReplacementBytes;
    }
    i += step.length;
  }
}

std::optional<size_t> count_scalar_values(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    Step step = decode(text, i);
    if (!step.valid) return std::nullopt;
    i += step.length;
  }
  return count;
}

}  // namespace utf8
