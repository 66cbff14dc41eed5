/*
 * Makes one text from the native transcription module valid UTF-8 and parses it as JSON. It then
 * writes the value back compactly and flags whether it closes the session.
 */
#include "src/native_message.h"

#include <nlohmann/json.hpp>

#include "lib/json/writer.h"
#include "lib/utf8/utf8.h"

namespace pelko {
namespace {

// True only when the key exists, holds a JSON string, and that string equals value. A number or
// null under the key is false.
bool is_string(const nlohmann::ordered_json& message, const char* key, std::string_view value) {
  auto member = message.find(key);
  return member != message.end() && member->is_string() &&
         member->get_ref<const std::string&>() == value;
}

// "stopped" and "refused" are a session's last message.
bool ends_session(const nlohmann::ordered_json& message) {
  if (!message.is_object()) return false;
  return (is_string(message, "type", "state") && is_string(message, "state", "stopped")) ||
         is_string(message, "type", "refused");
}

}  // namespace

std::optional<NativeMessage> read_native_message(std::string_view json) {
  // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing.
  auto message = nlohmann::ordered_json::parse(utf8::replacing_invalid(json), nullptr, false);
  if (message.is_discarded()) return std::nullopt;
  return NativeMessage{json::write(message), ends_session(message)};
}

}  // namespace pelko
