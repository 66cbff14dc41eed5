/*
 * Reads the page's JSON payload into typed values, keeps the menu-bar state it drives, and derives
 * from that state the status title, the spoken label and the menu rows. read_payload picks a
 * variant by the "kind" member and reads that variant's fields. MenuBar::receive then folds the
 * result into words, synced label, what is shown and an offline flag. title, label and rows all
 * take the current time in milliseconds, so an event that has ended stops showing without a new
 * message. rows feed menu_entries, which gives each row a menu id.
 */
#include "src/menu_bar.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "lib/json/reader.h"
#include "lib/utf8/utf8.h"

namespace pelko {

namespace {

// Joins several lambdas into one callable with all their call operators, for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide so Overloaded{...} takes its types from the lambdas.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::string_view kSeparator = " \u00B7 ";  // space, middle dot, space
constexpr std::string_view kEllipsis = "\u2026";
// Largest display width of a shortened title, counting the 2-wide ellipsis.
constexpr size_t kTitleWidth = 20;

// `word` with every `placeholder` replaced by `value`, in one pass: what is
// inserted is not searched again.
std::string fill(std::string_view word, std::string_view placeholder, std::string_view value) {
  std::string out;
  // The reserve covers only one replacement; more matches just grow the string.
  out.reserve(word.size() + value.size());
  size_t from = 0;
  // The search runs over `word`, not `out`, so a value that contains the placeholder is not
  // replaced again; fill("in {m} min", "{m}", "5") gives "in 5 min".
  for (size_t at; (at = word.find(placeholder, from)) != std::string_view::npos;) {
    out.append(word, from, at - from);
    out.append(value);
    from = at + placeholder.size();
  }
  // Appends whatever follows the last match, or all of `word` when there is none.
  out.append(word, from);
  return out;
}

// Calls f(character bytes, width) for each character of `text` until f
// returns false; a character below U+0080 is 1 wide, any other 2, and so is
// each ill-formed part of the text.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    utf8::Step step = utf8::decode(text, i);
    // Returns as soon as f answers false, so shorten_title can stop at the first character that
    // does not fit.
    if (!f(text.substr(i, step.length), step.code_point < 0x80 ? size_t{1} : size_t{2})) return;
    i += step.length;
  }
}

// ---------------------------------------------------------------------------
// Reading

constexpr std::string_view kKinds[] = {"next", "none", "signedOut", "offline"};

// Reads a required Text member into `out`.
json::Status read_text_into(json::Value value, Text& out) {
  // json::Status is nullopt on success; `out` is assigned only then, so a failed read leaves it
  // unchanged.
  json::Result<Text> text = read_text(value);
  if (!text) return text.failure();
  out = std::move(*text);
  return std::nullopt;
}

json::Status read_i64_into(json::Value value, int64_t& out) {
  json::Result<int64_t> n = json::read_i64(value);
  if (!n) return n.failure();
  out = *n;
  return std::nullopt;
}

json::Status read_words_into(json::Value value, Words& out) {
  json::Result<Words> words = read_words(value);
  if (!words) return words.failure();
  out = std::move(*words);
  return std::nullopt;
}

// Reads a variant's members from the payload object; the "kind" members are
// not among `fields` and so are skipped here.
template <class ReadField>
json::Status read_variant(json::Value value, std::span<const std::string_view> fields,
                          ReadField&& read_field) {
  // read_fields marks one flag per listed field; first_missing then reports the first unmarked
  // one, so every field of a variant is required.
  std::vector<bool> seen;
  if (json::Status failed =
          json::read_fields(value, "internally tagged enum Payload", fields, read_field, &seen)) {
    return failed;
  }
  return json::first_missing(fields, seen);
}

}  // namespace

json::Result<NextEvent> read_next_event(json::Value value) {
  // Field positions must match the switch below, and kJoinUrl must stay the index of "joinUrl".
  static constexpr std::string_view kFields[] = {
      "title",     "startsAt",  "endsAt",    "todayEndsAt",   "joinUrl",
      "joinLabel", "whenLabel", "timeLabel", "dateTimeLabel", "eventPath",
  };
  constexpr size_t kJoinUrl = 4;
  NextEvent e;
  std::vector<bool> seen;
  json::Status failed = json::read_fields(
      value, "struct NextEvent", kFields,
      [&](size_t field, json::Value v) -> json::Status {
        switch (field) {
          case 0:
            return read_text_into(v, e.title);
          case 1:
            return read_i64_into(v, e.starts_at);
          case 2:
            return read_i64_into(v, e.ends_at);
          case 3:
            return read_i64_into(v, e.today_ends_at);
          case 4:
            // A null joinUrl leaves join_url empty; any other value is emplaced and must read as
            // text.
            if (v.kind() == json::Kind::Null) return std::nullopt;
            e.join_url.emplace();
            return read_text_into(v, *e.join_url);
          case 5:
            return read_text_into(v, e.join_label);
          case 6:
            return read_text_into(v, e.when_label);
          case 7:
            return read_text_into(v, e.time_label);
          case 8:
            return read_text_into(v, e.date_time_label);
          default:
            // Index 9 is "eventPath".
            return read_text_into(v, e.event_path);
        }
      },
      &seen);
  if (failed) return *failed;
  // joinUrl is the only field that may be left out entirely.
  const size_t optional[] = {kJoinUrl};
  if (json::Status missing = json::first_missing(kFields, seen, optional)) return *missing;
  return e;
}

json::Result<Payload> read_payload(json::Value value) {
  // A non-object payload is refused before any member is looked at.
  if (value.kind() != json::Kind::Map) {
    return json::invalid_type(value, "internally tagged enum Payload");
  }
  std::optional<size_t> kind;
  for (json::Member m : value.members()) {
    if (m.key != "kind") continue;
    // A second "kind" member is an error rather than overriding the first.
    if (kind) return json::duplicate_field("kind");
    json::Result<size_t> k = json::read_variant_identifier(m.value, kKinds);
    if (!k) return k.failure();
    kind = *k;
  }
  if (!kind) return json::missing_field("kind");

  // The index follows kKinds; index 3, "offline", falls to default.
  switch (*kind) {
    case 0: {
      static constexpr std::string_view kFields[] = {"event", "syncedLabel", "words"};
      payload::Next next;
      json::Status failed = read_variant(value, kFields, [&](size_t f, json::Value v) {
        // f is the index in kFields: 0 the event, 1 syncedLabel, 2 words.
        if (f == 0) {
          json::Result<NextEvent> e = read_next_event(v);
          if (!e) return json::Status(e.failure());
          next.event = std::move(*e);
          return json::Status();
        }
        return f == 1 ? read_text_into(v, next.synced_label) : read_words_into(v, next.words);
      });
      if (failed) return *failed;
      return Payload(std::move(next));
    }
    case 1: {
      static constexpr std::string_view kFields[] = {"words", "syncedLabel"};
      payload::Nothing nothing;
      json::Status failed = read_variant(value, kFields, [&](size_t f, json::Value v) {
        // Here "words" is index 0 and "syncedLabel" index 1, the reverse of the next variant.
        return f == 0 ? read_words_into(v, nothing.words) : read_text_into(v, nothing.synced_label);
      });
      if (failed) return *failed;
      return Payload(std::move(nothing));
    }
    case 2: {
      static constexpr std::string_view kFields[] = {"words"};
      payload::SignedOut signed_out;
      json::Status failed = read_variant(value, kFields, [&](size_t, json::Value v) {
        return read_words_into(v, signed_out.words);
      });
      if (failed) return *failed;
      return Payload(std::move(signed_out));
    }
    default: {
      static constexpr std::string_view kFields[] = {"words"};
      payload::Offline offline;
      json::Status failed = read_variant(
          value, kFields, [&](size_t, json::Value v) { return read_words_into(v, offline.words); });
      if (failed) return *failed;
      return Payload(std::move(offline));
    }
  }
}

json::Result<Payload> read_payload(std::string_view json_text) {
  json::Result<json::Document> doc = json::Document::parse(json_text);
  if (!doc) return doc.failure();
  return read_payload(doc->root());
}

// ---------------------------------------------------------------------------
// State

MenuBar MenuBar::initial() {
  // Starts with the built-in words, no synced label, Waiting, and not offline.
  return MenuBar{japanese_words(), std::nullopt, shown::Waiting{}, false};
}

void MenuBar::receive(Payload message) {
  std::visit(Overloaded{
                 [&](payload::Next& m) {
                   words = std::move(m.words);
                   synced_label = std::move(m.synced_label);
                   shown = shown::Next{std::move(m.event)};
                   offline = false;
                 },
                 [&](payload::Nothing& m) {
                   words = std::move(m.words);
                   synced_label = std::move(m.synced_label);
                   shown = shown::Nothing{};
                   offline = false;
                 },
                 [&](payload::SignedOut& m) {
                   // Back to the initial state, with the message's words.
                   words = std::move(m.words);
                   synced_label.reset();
                   shown = shown::SignedOut{};
                   offline = false;
                 },
                 [&](payload::Offline& m) {
                   // The cached event and the last synced label stay.
                   words = std::move(m.words);
                   // The offline flag stays false while signed out, so an offline message then
                   // changes only the words.
                   offline = !std::holds_alternative<shown::SignedOut>(shown);
                 },
             },
             message);
}

namespace {

// The event when one is shown and has not ended at `now`.
const NextEvent* current_event(const Shown& shown, int64_t now) {
  const shown::Next* next = std::get_if<shown::Next>(&shown);
  // An event that has ended by `now` counts as nothing shown, which makes title empty and rows
  // fall to the "none" row.
  if (next && now < next->event.ends_at) return &next->event;
  return nullptr;
}

}  // namespace

std::string MenuBar::title(int64_t now) const {
  if (const NextEvent* e = current_event(shown, now)) {
    std::string time_part;
    if (now >= e->starts_at) {
      // From its start until its end the event shows as ongoing.
      time_part = words.ongoing.str();
    } else {
      // starts_at > now, so the difference is positive and fits in 64 bits
      // unsigned even when the signed subtraction would overflow.
      uint64_t ahead = static_cast<uint64_t>(e->starts_at) - static_cast<uint64_t>(now);
      // Rounded to whole minutes: 90 000 ms ahead gives 1.5 and rounds to 2, and 20 000 ms gives
      // 0.
      double minutes = std::round(static_cast<double>(ahead) / 60000.0);
      // Up to 120 rounded minutes shows the relative "in" word; 7 200 000 ms ahead gives exactly
      // 120.
      if (minutes <= 120) {
        time_part = fill(words.in, "{minutes}", std::to_string(static_cast<int>(minutes)));
      } else {
        time_part =
            e->starts_at < e->today_ends_at ? e->time_label.str() : e->date_time_label.str();
      }
    }
    return time_part + std::string(kSeparator) + shorten_title(e->title);
  }
  if (std::holds_alternative<shown::SignedOut>(shown)) return words.signed_out_title.str();
  // Empty when waiting, when there is nothing or when the event has ended; label then uses its
  // other cases.
  return "";
}

std::string MenuBar::label(int64_t now) const {
  std::string t = title(now);
  // A title is wrapped in the spoken label; otherwise an offline state with a synced time speaks
  // the read-failed message, and anything else speaks the "none" label.
  if (!t.empty()) return fill(words.voice_over_label, "{label}", t);
  if (offline && synced_label) {
    return fill(words.voice_over_label, "{label}",
                fill(words.read_failed, "{time}", *synced_label));
  }
  return words.voice_over_label_none.str();
}

std::vector<Row> MenuBar::rows(int64_t now) const {
  std::vector<Row> rows;
  // A current event gives five rows: heading, title, when, join (disabled when the event has no
  // join URL) and open-event.
  if (const NextEvent* e = current_event(shown, now)) {
    rows.push_back(row::Info{words.next_heading.str()});
    rows.push_back(row::Info{e->title.str()});
    rows.push_back(row::Info{e->when_label.str()});
    if (e->join_url) {
      rows.push_back(row::Join{e->join_label.str(), true});
    } else {
      rows.push_back(row::Join{words.join_missing.str(), false});
    }
    rows.push_back(row::OpenEvent{words.open_event.str()});
  } else if (std::holds_alternative<shown::Nothing>(shown) ||
             std::holds_alternative<shown::Next>(shown)) {
    // Nothing, or an event that has ended, shows the "none" row unless offline, where the
    // read-failed rows below take its place; Waiting adds no rows here.
    if (!offline) rows.push_back(row::Info{words.none.str()});
  } else if (std::holds_alternative<shown::SignedOut>(shown)) {
    rows.push_back(row::Info{words.signed_out_heading.str()});
    rows.push_back(row::Info{words.signed_out_body.str()});
    rows.push_back(row::SignIn{words.sign_in.str()});
  }
  // The read-failed rows follow whatever state rows came first, and appear only when a synced
  // label exists.
  if (offline && synced_label) {
    rows.push_back(row::Info{fill(words.read_failed, "{time}", *synced_label)});
    rows.push_back(row::Info{words.read_failed_body.str()});
  }
  // The first separator appears only when state rows sit above it; the app, settings and quit rows
  // are always last.
  if (!rows.empty()) rows.push_back(row::Separator{});
  rows.push_back(row::OpenApp{words.open_app.str()});
  rows.push_back(row::Settings{words.settings.str()});
  rows.push_back(row::Separator{});
  rows.push_back(row::Quit{words.quit.str()});
  return rows;
}

// ---------------------------------------------------------------------------
// Menu entries

MenuEntry menu_entry(const Row& r, size_t position) {
  return std::visit(
      Overloaded{
          [&](const row::Info& i) -> MenuEntry {
            // Info rows take their position into the id, so several info rows get distinct ids.
            return MenuItem{"text-" + std::to_string(position), i.text, false, std::nullopt};
          },
          [](const row::Join& j) -> MenuEntry {
            return MenuItem{"join", j.label, j.enabled, std::nullopt};
          },
          [](const row::OpenEvent& o) -> MenuEntry {
            return MenuItem{"open-event", o.label, true, std::nullopt};
          },
          [](const row::SignIn& s) -> MenuEntry {
            return MenuItem{"sign-in", s.label, true, std::nullopt};
          },
          [](const row::Separator&) -> MenuEntry { return MenuSeparator{}; },
          [](const row::OpenApp& o) -> MenuEntry {
            return MenuItem{"open-app", o.label, true, std::nullopt};
          },
          [](const row::Settings& s) -> MenuEntry {
            return MenuItem{"settings", s.label, true, "CmdOrCtrl+,"};
          },
          [](const row::Quit& q) -> MenuEntry {
            return MenuItem{"quit", q.label, true, "CmdOrCtrl+Q"};
          },
      },
      r);
}

std::vector<MenuEntry> menu_entries(const std::vector<Row>& rows) {
  std::vector<MenuEntry> entries;
  entries.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    entries.push_back(menu_entry(rows[i], i));
  return entries;
}

// ---------------------------------------------------------------------------
// Titles and time

size_t display_width(std::string_view text) {
  size_t width = 0;
  for_each_char(text, [&](std::string_view, size_t w) {
    width += w;
    return true;
  });
  return width;
}

std::string shorten_title(std::string_view title) {
  // Titles that fit are returned unchanged, without an ellipsis.
  if (display_width(title) <= kTitleWidth) return std::string(title);
  const size_t ellipsis_width = 2;
  std::string out;
  size_t taken = 0;
  // Characters are kept while they leave room for the ellipsis: a 21-character ASCII title keeps
  // 18 characters plus the 2-wide ellipsis, 20 in all.
  for_each_char(title, [&](std::string_view c, size_t w) {
    if (ellipsis_width + taken + w > kTitleWidth) return false;
    out.append(c);
    taken += w;
    return true;
  });
  out.append(kEllipsis);
  return out;
}

int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // A time before the epoch gives 0; otherwise duration_cast drops any part below a millisecond.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

int64_t now_millis() {
  return millis_since_epoch(std::chrono::system_clock::now());
}

// The tray starts from the initial menu bar, a default second field and a separate reading of the
// built-in words.
TrayState::TrayState() : fields_{MenuBar::initial(), {}, japanese_words()} {}

}  // namespace pelko
