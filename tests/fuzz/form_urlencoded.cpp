// application/x-www-form-urlencoded: every name and value parsed is valid
// UTF-8; serialising the pairs and parsing that gives the same pairs; and
// the serialisation is a fixed point (serialising again gives it back).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/url/url.h"
#include "lib/utf8/utf8.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const url::NameValueList pairs = url::form_urlencoded_parse(input);
  for (const auto& [name, value] : pairs) {
    FUZZ_CHECK(utf8::is_valid(name), name);
    FUZZ_CHECK(utf8::is_valid(value), value);
  }
  const std::string serialized = url::form_urlencoded_serialize(pairs);
  const url::NameValueList again = url::form_urlencoded_parse(serialized);
  FUZZ_CHECK(again == pairs, serialized);
  FUZZ_CHECK(url::form_urlencoded_serialize(again) == serialized, serialized);
  // Pairs that are not valid UTF-8 serialise as with U+FFFD for each error.
  url::NameValueList raw{{std::string(input), std::string(input.substr(size / 2))}};
  const url::NameValueList read_back =
      url::form_urlencoded_parse(url::form_urlencoded_serialize(raw));
  FUZZ_CHECK(read_back.size() == 1, serialized);
  FUZZ_CHECK(read_back[0].first == utf8::replacing_invalid(raw[0].first), raw[0].first);
  FUZZ_CHECK(read_back[0].second == utf8::replacing_invalid(raw[0].second), raw[0].second);
  return 0;
}
