/*
 * Handles IPv4 hosts. ends_in_a_number decides whether a domain is taken as an address. parse_ipv4
 * then splits it into at most four dot-separated parts, reads each with the 0x/0 radix rules,
 * range-checks them and packs them into 32 bits. append_ipv4 writes the result back as four
 * decimal bytes.
 */
#include <cstdint>

#include "lib/url/ip_address.h"
#include "lib/url/percent_encode.h"

namespace url::detail {
namespace {

// Large enough that any part above it fails every range check, small enough
// that accumulating a digit never overflows.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

// The IPv4 number parser. Values saturate at kSaturated: the callers only
// compare them with limits below 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex, and any other leading '0' followed by more characters selects octal.
  // A lone "0" stays decimal, and "08" fails because '8' is not an octal digit.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix with no digits is zero, so "0x" gives 0.
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (c < '0' || c >= '0' + radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    // Before each step the value is at most 2^40, so value * 16 + 15 stays below 2^45 and cannot
    // wrap.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  std::string_view rest = input;
  if (!rest.empty() && rest.back() == '.') {
    // A lone trailing empty part does not count; "" and "." end in nothing.
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  } else if (rest.empty()) {
    return false;
  }
  const size_t dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  // An all-decimal last part is enough on its own. Otherwise it must parse as an IPv4 number:
  // "0x1F" qualifies, but "foo" and "0xG" do not.
  if (!last.empty() && all_ascii_digits(last)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // Only one trailing dot is dropped: "1.2.3.4." has four parts, while "1.2.." keeps an empty
  // part, which fails to parse.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is parsed.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part may fill every byte the earlier parts left. With two parts, "1.65536" passes the
  // 2^24 limit and packs as (1 << 24) + 65536, which is 1.1.0.0.
  const uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

void append_ipv4(std::string& out, uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

}  // namespace url::detail
