// The standard's percent-encode sets, percent-encoding and percent-decoding
// over UTF-8 bytes. Every byte of a non-ASCII code point is in every set, so
// encoding byte by byte is the same as UTF-8 percent-encoding code points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

enum class EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kFormUrlencoded = 1 << 7,
};

namespace encode_table {

constexpr bool contains(std::string_view chars, unsigned c) {
  for (char ch : chars) {
    if (static_cast<unsigned char>(ch) == c) return true;
  }
  return false;
}

constexpr uint8_t membership(unsigned c) {
  using enum EncodeSet;
  uint8_t bits = 0;
  const bool c0 = c < 0x20 || c > 0x7E;
  const bool fragment = c0 || contains(" \"<>`", c);
  const bool query = c0 || contains(" \"#<>", c);
  const bool special_query = query || c == '\'';
  const bool path = query || contains("?^`{}", c);
  const bool userinfo = path || contains("/:;=@[\\]|", c);
  const bool component = userinfo || contains("$%&+,", c);
  const bool form = component || contains("!'()~", c);
  if (c0) bits |= static_cast<uint8_t>(kC0Control);
  if (fragment) bits |= static_cast<uint8_t>(kFragment);
  if (query) bits |= static_cast<uint8_t>(kQuery);
  if (special_query) bits |= static_cast<uint8_t>(kSpecialQuery);
  if (path) bits |= static_cast<uint8_t>(kPath);
  if (userinfo) bits |= static_cast<uint8_t>(kUserinfo);
  if (component) bits |= static_cast<uint8_t>(kComponent);
  if (form) bits |= static_cast<uint8_t>(kFormUrlencoded);
  return bits;
}

constexpr std::array<uint8_t, 256> build() {
  std::array<uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c)
    table[c] = membership(c);
  return table;
}

inline constexpr std::array<uint8_t, 256> kTable = build();

}  // namespace encode_table

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (encode_table::kTable[byte] & static_cast<uint8_t>(set)) != 0;
}

// Appends "%XX" (upper-case hex) for `byte`.
inline void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent_encoded_byte(out, byte);
  } else {
    out += static_cast<char>(byte);
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

inline bool is_ascii_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace url::detail
