// Writing the words catalogue and the menu-bar message back to JSON, the way
// the hosted page sends them, for the round-trip checks of the fuzz targets.
#pragma once

#include <nlohmann/json.hpp>

#include "src/menu_bar.h"
#include "src/words.h"

namespace pelko_fuzz {

// Builds one key-to-string entry per kWordsKeys entry, in that table's order, since ordered_json
// keeps insertion order; a key listed twice would keep only its later value.
inline nlohmann::ordered_json words_object(const pelko::Words& words) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& key : pelko::kWordsKeys)
    object[std::string(key.key)] = (words.*key.field).str();
  return object;
}

// The array form carries no keys, so only the order of kWordsKeys ties each string to its field.
inline nlohmann::ordered_json words_array(const pelko::Words& words) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& key : pelko::kWordsKeys)
    array.push_back((words.*key.field).str());
  return array;
}

inline nlohmann::ordered_json event_object(const pelko::NextEvent& e) {
  nlohmann::ordered_json object = {
      {"title", e.title.str()},
      {"startsAt", e.starts_at},
      {"endsAt", e.ends_at},
      {"todayEndsAt", e.today_ends_at},
      {"joinLabel", e.join_label.str()},
      {"whenLabel", e.when_label.str()},
      {"timeLabel", e.time_label.str()},
      {"dateTimeLabel", e.date_time_label.str()},
      {"eventPath", e.event_path.str()},
  };
  // joinUrl is left out when join_url holds nothing, so an absent link is written as absent rather
  // than as an empty string.
  if (e.join_url) object["joinUrl"] = e.join_url->str();
  return object;
}

inline nlohmann::ordered_json payload_object(const pelko::Payload& payload) {
  using nlohmann::ordered_json;
  // Each alternative gets its own "kind" tag and always carries "words"; only "next" and "none"
  // also carry syncedLabel.
  struct Visitor {
    ordered_json operator()(const pelko::payload::Next& m) const {
      return {{"kind", "next"},
              {"event", event_object(m.event)},
              {"syncedLabel", m.synced_label.str()},
              {"words", words_object(m.words)}};
    }
    ordered_json operator()(const pelko::payload::Nothing& m) const {
      return {{"kind", "none"},
              {"words", words_object(m.words)},
              {"syncedLabel", m.synced_label.str()}};
    }
    ordered_json operator()(const pelko::payload::SignedOut& m) const {
      return {{"kind", "signedOut"}, {"words", words_object(m.words)}};
    }
    ordered_json operator()(const pelko::payload::Offline& m) const {
      return {{"kind", "offline"}, {"words", words_object(m.words)}};
    }
  };
  // std::visit needs an overload for every alternative of the payload, so a new kind stops
  // compiling here until Visitor handles it.
  return std::visit(Visitor{}, payload);
}

}  // namespace pelko_fuzz
