// The menu-bar state: the messages the hosted page sends about the user's next
// event, the state the shell keeps from them, and what the status item shows
// for that state at a given time (its title, its tooltip and its menu rows).
//
//   json::Result<pelko::Payload> message = pelko::read_payload(payload_json);
//   if (!message) return reject(message.error());
//   menu_bar.receive(std::move(*message));
//   std::string title = menu_bar.title(pelko::now_millis());
//
// Everything here is a pure function of its arguments; TrayState is the one
// record shared between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json/document.h"
#include "lib/json/result.h"
#include "src/words.h"

namespace pelko {

// Times are milliseconds since the Unix epoch.

// The user's next calendar event, as the page describes it.
struct NextEvent {
  Text title;
  int64_t starts_at = 0;
  int64_t ends_at = 0;
  int64_t today_ends_at = 0;     // end of the page's current day
  std::optional<Text> join_url;  // the meeting link; absent or null in JSON: none
  Text join_label;               // join row's label when there is a link
  Text when_label;               // third menu row: when it takes place
  Text time_label;               // title time part for an event later today
  Text date_time_label;          // title time part for an event on a later day
  Text event_path;               // page path of the event in the application

  bool operator==(const NextEvent&) const = default;
};

// The message of the command set_menu_bar_state, selected by its "kind".
namespace payload {
struct Next {  // "next"
  NextEvent event;
  Text synced_label;
  Words words;
  bool operator==(const Next&) const = default;
};
struct Nothing {  // "none": no upcoming event
  Words words;
  Text synced_label;
  bool operator==(const Nothing&) const = default;
};
struct SignedOut {  // "signedOut"
  Words words;
  bool operator==(const SignedOut&) const = default;
};
struct Offline {  // "offline": the events failed to load
  Words words;
  bool operator==(const Offline&) const = default;
};
}  // namespace payload
using Payload = std::variant<payload::Next, payload::Nothing, payload::SignedOut, payload::Offline>;

// Reads a Payload from a JSON object whose "kind" (anywhere in it) names the
// variant. Unknown members are skipped. Failures, first in document order:
//   invalid type: integer `5`, expected internally tagged enum Payload
//   missing field `kind`, duplicate field `kind`
//   invalid type: integer `5`, expected variant identifier
//   unknown variant `x`, expected one of `next`, `none`, `signedOut`, `offline`
//   then within the variant and its event: missing field `...`,
//   duplicate field `...`, text too long, invalid type ... / invalid value ...
json::Result<Payload> read_payload(json::Value value);
// The same from the JSON text of the value (the command's "payload" argument).
json::Result<Payload> read_payload(std::string_view json_text);

// Reads a NextEvent from a JSON object ("expected struct NextEvent").
json::Result<NextEvent> read_next_event(json::Value value);

// What the status menu shows besides its footer.
namespace shown {
struct Waiting {  // no message yet
  bool operator==(const Waiting&) const = default;
};
struct Next {
  NextEvent event;
  bool operator==(const Next&) const = default;
};
struct Nothing {  // no upcoming event
  bool operator==(const Nothing&) const = default;
};
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
}  // namespace shown
using Shown = std::variant<shown::Waiting, shown::Next, shown::Nothing, shown::SignedOut>;

// One row of the status menu.
namespace row {
struct Info {  // disabled text
  std::string text;
  bool operator==(const Info&) const = default;
};
struct Join {
  std::string label;
  bool enabled = false;
  bool operator==(const Join&) const = default;
};
struct OpenEvent {
  std::string label;
  bool operator==(const OpenEvent&) const = default;
};
struct SignIn {
  std::string label;
  bool operator==(const SignIn&) const = default;
};
struct Separator {
  bool operator==(const Separator&) const = default;
};
struct OpenApp {
  std::string label;
  bool operator==(const OpenApp&) const = default;
};
struct Settings {
  std::string label;
  bool operator==(const Settings&) const = default;
};
struct Quit {
  std::string label;
  bool operator==(const Quit&) const = default;
};
}  // namespace row
using Row = std::variant<row::Info, row::Join, row::OpenEvent, row::SignIn, row::Separator,
                         row::OpenApp, row::Settings, row::Quit>;

// A menu item as the desktop's menu shows it. Accelerators are written
// "CmdOrCtrl+<key>"; the desktop layer maps CmdOrCtrl to its own modifier.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  bool operator==(const MenuItem&) const = default;
};
struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

// The menu entry a row becomes at `position` (0-based, separators counted):
// Info "text-<position>" disabled; Join "join" enabled by its flag;
// "open-event", "sign-in", "open-app"; "settings" with "CmdOrCtrl+,";
// "quit" with "CmdOrCtrl+Q".
MenuEntry menu_entry(const Row& row, size_t position);
// The entries of a whole menu, in order.
std::vector<MenuEntry> menu_entries(const std::vector<Row>& rows);

// The state kept from the page's messages.
struct MenuBar {
  Words words;
  std::optional<Text> synced_label;  // the last syncedLabel received
  Shown shown;
  bool offline = false;  // the events failed to load and the user is not signed out

  // Japanese words, no synced label, Waiting, not offline.
  static MenuBar initial();

  // Applies one message.
  void receive(Payload message);

  // The status item's title at `now`: "<time part> · <name>" while an event is
  // ahead or under way, the signed-out title when signed out, else empty.
  std::string title(int64_t now) const;
  // The status item's tooltip at `now`.
  std::string label(int64_t now) const;
  // The status menu's rows at `now`.
  std::vector<Row> rows(int64_t now) const;

  bool operator==(const MenuBar&) const = default;
};

// Counts `text` for shortening event titles: characters below U+0080 count 1,
// all others 2.
size_t display_width(std::string_view text);

// `title` whole when at most 20 wide; otherwise as many characters from the
// start as fit in 18 followed by "…", so at most 20 wide with the ellipsis
// counting 2.
std::string shorten_title(std::string_view title);

// Milliseconds since the Unix epoch of a wall-clock time, 0 before the epoch.
int64_t millis_since_epoch(std::chrono::system_clock::time_point t);
// The wall clock now, as above.
int64_t now_millis();

// The record that the menu-bar code shares between the main thread and the
// refresh thread; its fields are reached only through lock().
class TrayState {
 public:
  struct Fields {
    MenuBar menu_bar;       // the last menu-bar state
    std::vector<Row> rows;  // the status menu's rows as last installed
    Words menu_words;       // the words the installed application menu was built from
  };

  class Guard {
   public:
    Fields* operator->() { return fields_; }
    Fields& operator*() { return *fields_; }

   private:
    friend class TrayState;
    Guard(std::mutex& m, Fields* fields) : lock_(m), fields_(fields) {}
    std::unique_lock<std::mutex> lock_;
    Fields* fields_;
  };

  // The initial MenuBar, no rows, and the Japanese words for the menu, each
  // from its own reading of the embedded catalogue.
  TrayState();
  explicit TrayState(Fields fields) : fields_(std::move(fields)) {}

  TrayState(const TrayState&) = delete;
  TrayState& operator=(const TrayState&) = delete;

  // Locks the record until the guard is gone. Hold it only to read or write the
  // fields, never while calling into the desktop.
  Guard lock() { return Guard(mutex_, &fields_); }

 private:
  std::mutex mutex_;
  Fields fields_;
};

}  // namespace pelko
