// The relay's reading of one text that the native transcription module
// reports: a JSON value, passed on to the page as its compact JSON text.
//
//   auto message = pelko::read_native_message(json);   // nothing: not JSON
//   if (message) channel.send(message->text); if (message->last) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko {

struct NativeMessage {
  // The value's compact JSON text (members in the order written), valid
  // UTF-8: each ill-formed sequence of the module's text is U+FFFD.
  std::string text;
  // Whether it is the session's last message: an object whose "type" is
  // "refused", or "state" with "state" "stopped".
  bool last = false;
};

// Nothing when the text is not one JSON value.
std::optional<NativeMessage> read_native_message(std::string_view json);

}  // namespace pelko
