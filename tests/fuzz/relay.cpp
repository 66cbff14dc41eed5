// The transcription relay's reading of the native module's texts:
//   - a text is passed on exactly when it is one JSON value (after each
//     ill-formed UTF-8 sequence becomes U+FFFD);
//   - what is passed on is valid UTF-8 and JSON, and reading it again passes
//     on the same text with the same end-of-session flag (a fixed point);
//   - the flag is set exactly for {"type":"refused"} and {"type":"state",
//     "state":"stopped"} objects.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/utf8/utf8.h"
#include "src/native_message.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = pelko::read_native_message(text);
  FUZZ_CHECK(message.has_value() == nlohmann::json::accept(utf8::replacing_invalid(text)),
             "passed on or dropped against the JSON grammar");
  if (!message) return 0;
  FUZZ_CHECK(utf8::is_valid(message->text), message->text);
  const auto again = pelko::read_native_message(message->text);
  FUZZ_CHECK(again.has_value(), message->text);
  FUZZ_CHECK(again->text == message->text, message->text + " -> " + again->text);
  FUZZ_CHECK(again->last == message->last, message->text);
  const auto value = nlohmann::json::parse(message->text);
  const bool last = value.is_object() && ((value.value("type", nlohmann::json()) == "state" &&
                                           value.value("state", nlohmann::json()) == "stopped") ||
                                          value.value("type", nlohmann::json()) == "refused");
  FUZZ_CHECK(message->last == last, message->text);
  return 0;
}
