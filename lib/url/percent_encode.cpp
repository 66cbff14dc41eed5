#include "lib/url/percent_encode.h"

#include "lib/url/url.h"

namespace url {
namespace detail {

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  out.reserve(out.size() + bytes.size());
  for (char ch : bytes)
    append_encoded(out, static_cast<unsigned char>(ch), set);
}

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() &&
        detail::is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        detail::is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(detail::hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               detail::hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace url
