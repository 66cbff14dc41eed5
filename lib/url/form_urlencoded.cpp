// application/x-www-form-urlencoded parsing and serialising (UTF-8 only).
#include "lib/url/percent_encode.h"
#include "lib/url/url.h"
#include "lib/utf8/utf8.h"

namespace url {
namespace {

// '+' becomes a space before percent-decoding, so a bare '+' turns into a space while "%2B" still
// yields '+'. For example, "a+%2B" becomes "a +". The decoded bytes may be ill-formed UTF-8 (for
// instance "%FF"), so they are repaired afterwards.
std::string decode_component(std::string_view bytes) {
  std::string plus_as_space(bytes);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return utf8::replacing_invalid(percent_decode(plus_as_space));
}

void append_serialized(std::string& out, std::string_view text) {
  // Names and values are strings of scalar values; ill-formed UTF-8 is taken
  // as U+FFFD, as it would be on its way in from a page.
  std::string replaced;
  // The copy is made only for invalid text. Valid input is encoded in place through the view.
  if (!utf8::is_valid(text)) {
    replaced = utf8::replacing_invalid(text);
    text = replaced;
  }
  // The loop works byte by byte. Each byte of a multi-byte UTF-8 sequence is percent-encoded on
  // its own, so é becomes "%C3%A9".
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else {
      detail::append_encoded(out, c, detail::EncodeSet::kFormUrlencoded);
    }
  }
}

}  // namespace

NameValueList form_urlencoded_parse(std::string_view input) {
  NameValueList output;
  size_t start = 0;
  // Using '<=' lets the segment after the last '&' (or the whole input when there is none) be
  // read. Once start passes the end, the loop stops. Empty input yields one empty segment, so the
  // list stays empty.
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view bytes = input.substr(start, amp - start);
    start = amp + 1;
    if (bytes.empty()) continue;
    // Only the first '=' splits the segment; later ones stay in the value, so "a==b=c" gives ("a",
    // "=b=c"). With no '=', the value is empty.
    const size_t eq = bytes.find('=');
    const std::string_view name = bytes.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
    output.emplace_back(decode_component(name), decode_component(value));
  }
  return output;
}

std::string form_urlencoded_serialize(const NameValueList& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) {
    // The first pair always adds at least '=', so every later pair gets a '&' in front.
    if (!output.empty()) output += '&';
    append_serialized(output, name);
    output += '=';
    append_serialized(output, value);
  }
  return output;
}

}  // namespace url
