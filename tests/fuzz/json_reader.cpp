// The JSON reader (lib/json): Document parsing and the typed readers.
//   - a text parses exactly when nlohmann::json accepts it (both take UTF-8
//     only, refuse numbers beyond a double, and skip a byte order mark);
//   - every key and string is valid UTF-8;
//   - a map's or sequence's size is the number of its members or elements;
//   - each scalar's text as written parses alone to the same kind and value;
//   - read_i64 and read_string accept exactly integers and strings.
// The walk keeps its own stack: documents may nest as deep as the input.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/document.h"
#include "lib/json/reader.h"
#include "lib/utf8/utf8.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void check_scalar(std::string_view text, json::Value value) {
  const std::string_view raw = json::raw_text(text, value);
  auto alone = json::Document::parse(raw);
  FUZZ_CHECK(alone.ok(), raw);
  const json::Value again = alone->root();
  FUZZ_CHECK(again.kind() == value.kind(), raw);
  switch (value.kind()) {
    case json::Kind::Boolean:
      FUZZ_CHECK(again.boolean() == value.boolean(), raw);
      break;
    case json::Kind::Integer:
      FUZZ_CHECK(again.integer() == value.integer(), raw);
      break;
    case json::Kind::Float:
      FUZZ_CHECK(std::isfinite(value.number()), raw);
      FUZZ_CHECK(again.number() == value.number(), raw);
      break;
    case json::Kind::String:
    case json::Kind::BigInteger:
      FUZZ_CHECK(again.text() == value.text(), raw);
      break;
    default:
      break;
  }
  FUZZ_CHECK(json::read_i64(value).ok() == (value.kind() == json::Kind::Integer), raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Document::parse(text);
  const bool accepted = nlohmann::json::accept(text);
  FUZZ_CHECK(doc.ok() == accepted, doc.ok() ? "nlohmann refuses it" : doc.error());
  if (!doc.ok()) return 0;

  std::vector<json::Value> stack{doc->root()};
  while (!stack.empty()) {
    const json::Value value = stack.back();
    stack.pop_back();
    const json::Extent extent = value.extent();
    FUZZ_CHECK(extent.begin < extent.end && extent.end <= text.size(), "extent outside the text");
    FUZZ_CHECK(json::read_string(value).ok() == (value.kind() == json::Kind::String),
               json::raw_text(text, value));
    if (value.kind() == json::Kind::Map) {
      size_t count = 0;
      for (json::Member member : value.members()) {
        FUZZ_CHECK(utf8::is_valid(member.key), member.key);
        stack.push_back(member.value);
        ++count;
      }
      FUZZ_CHECK(count == value.size(), json::raw_text(text, value));
    } else if (value.kind() == json::Kind::Sequence) {
      size_t count = 0;
      for (json::Value element : value.elements()) {
        stack.push_back(element);
        ++count;
      }
      FUZZ_CHECK(count == value.size(), json::raw_text(text, value));
    } else {
      if (value.kind() == json::Kind::String)
        FUZZ_CHECK(utf8::is_valid(value.text()), value.text());
      check_scalar(text, value);
    }
  }
  return 0;
}
