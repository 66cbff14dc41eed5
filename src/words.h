// The words catalogue: every interface word the shell draws itself (the
// status item and its menu, the application menu, the message of a failed
// download). The shell starts with the Japanese catalogue compiled into it;
// the hosted page replaces the whole catalogue with each menu-bar message.
//
//   pelko::Words w = pelko::japanese_words();
//   json::Result<pelko::Words> page = pelko::read_words(R"({"in": "in {minutes} min", ...})");
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json/document.h"
#include "lib/json/result.h"

namespace pelko {

// A string of at most 500 characters, counted as Unicode scalar values (a
// Japanese character counts 1, an emoji counts 1). Always valid UTF-8.
class Text {
 public:
  static constexpr size_t kMaxChars = 500;

  Text() = default;  // the empty text

  // Nothing when `s` is not UTF-8 or longer than kMaxChars characters.
  static std::optional<Text> from(std::string s);

  const std::string& str() const { return s_; }
  operator std::string_view() const { return s_; }

  bool operator==(const Text&) const = default;

 private:
  explicit Text(std::string s) : s_(std::move(s)) {}
  std::string s_;
};

// Reads a Text from a JSON value: a string ("expected a string" otherwise) of
// at most 500 characters ("text too long" otherwise).
json::Result<Text> read_text(json::Value value);

// The 34 words. Words may hold the placeholders "{minutes}", "{time}" and
// "{label}", replaced literally where a word is used. The field order is the
// catalogue's order, which is also the order in which missing keys are named.
struct Words {
  Text in;                     // "{minutes} 分後": title time part within 120 minutes
  Text ongoing;                // title time part while the event is under way
  Text next_heading;           // first status menu row above an event
  Text join_missing;           // join row when the event has no meeting link
  Text open_event;             // row that opens the event's page
  Text open_app;               // row that opens the application
  Text settings;               // status menu row and application menu item
  Text quit;                   // status menu row and application menu item
  Text none;                   // row when there is no upcoming event
  Text signed_out_title;       // title when signed out
  Text signed_out_heading;     // first row when signed out
  Text signed_out_body;        // second row when signed out
  Text sign_in;                // row that opens the application for signing in
  Text read_failed;            // "… {time}": row and label while events cannot be read
  Text read_failed_body;       // row under read_failed
  Text voice_over_label;       // "pelko: {label}": the status item's tooltip
  Text voice_over_label_none;  // tooltip when there is nothing else to say
  Text about;                  // application menu items and submenu titles from here on
  Text hide;
  Text hide_others;
  Text show_all;
  Text file;
  Text close_window;
  Text edit;
  Text undo;
  Text redo;
  Text cut;
  Text copy;
  Text paste;
  Text select_all;
  Text window;
  Text minimize;
  Text fullscreen;
  Text download_failed;  // message when a download cannot be saved; may be left out

  // Equal when all 34 words are equal byte for byte.
  bool operator==(const Words&) const = default;
};

// The JSON keys in catalogue order, each with its field.
struct WordsKey {
  std::string_view key;
  Text Words::*field;
};
extern const std::array<WordsKey, 34> kWordsKeys;

// Reads a catalogue from a JSON object (or from an array of the words in
// catalogue order, 34 of them, or 33 without downloadFailed). Unknown keys are
// skipped; every key but "downloadFailed" is required; downloadFailed, when
// absent, is the Japanese default. The first failure in document order ends
// the reading: "duplicate field `in`", "text too long", an invalid-type text
// naming "a string" or "struct Words", then "missing field `ongoing`" for the
// first key missing in catalogue order.
json::Result<Words> read_words(json::Value value);
// The same from a JSON text; a text that is not JSON fails with its syntax error.
json::Result<Words> read_words(std::string_view json_text);

// The embedded Japanese catalogue, as compiled into the program (UTF-8 JSON).
std::string_view japanese_words_document();

// A fresh reading of the embedded Japanese catalogue. Ends the process with
// "the Japanese defaults parse" if the document does not read, which the
// shipped document always does.
Words japanese_words();

// Reads a catalogue that the program carries; ends the process with
// "the Japanese defaults parse: " and the reason when it does not read.
Words read_builtin_words(std::string_view document);

// The downloadFailed word of the embedded Japanese catalogue.
Text download_failed_default();

}  // namespace pelko
