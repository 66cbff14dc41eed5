// The one JSON text writer: every JSON text the program sends (bridge replies,
// channel messages, transcription messages) and every JSON string it puts into
// a script is written here.
//
//   std::string text = json::write({{"ok", true}, {"value", nullptr}});  //
//   {"ok":true,"value":null} std::string script = "window.x = " + json::quote(name) + ";";
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// The compact JSON text of `value`: no white space, members in the value's
// own order, characters beyond ASCII as UTF-8, and each ill-formed UTF-8
// sequence in a string or key replaced by U+FFFD.
std::string write(const nlohmann::json& value);
std::string write(const nlohmann::ordered_json& value);

// The same text, or nothing when a string or key of `value` is not well-formed
// UTF-8: for a message that must arrive as it was made or not at all.
std::optional<std::string> write_unaltered(const nlohmann::ordered_json& value);

// `text` as a JSON string literal, which is also a JavaScript one: in double
// quotes, the quote and the backslash escaped with a backslash, each control
// character below U+0020 as \u00XX, every other byte as it is.
std::string quote(std::string_view text);

}  // namespace json
