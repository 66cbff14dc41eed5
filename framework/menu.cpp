/*
 * Keeps a menu as a list of variant entries and enforces its rules on the way in: append() gathers
 * every item id the new entry brings, walking submenus recursively, refuses an empty or already
 * used id and an accelerator parse_accelerator will not read, and stores the entry only after all
 * checks pass, so a refused entry leaves the menu untouched. find() searches the same tree
 * depth-first, and describe() flattens it to one line.
 */
#include "framework/menu.h"

#include <algorithm>
#include <cctype>

namespace framework {

namespace {

// Each char goes to tolower as an unsigned char, since a negative value is outside what <cctype>
// accepts.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_item_id(const Menu& menu, std::string_view id) {
  return menu.find(id) != nullptr;
}

// The ids of the items in `entry` (an item's own, or every one inside a submenu).
void collect_ids(const MenuEntry& entry, std::vector<std::string>& ids) {
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    ids.push_back(item->id);
  } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
    // A submenu with no Menu brings no ids.
    if (!sub->items) return;
    for (const MenuEntry& inner : sub->items->entries())
      collect_ids(inner, ids);
  }
}

// Gives the enumerator's own name for describe(); a value outside the enumerators gives "?".
const char* standard_name(StandardItem kind) {
  switch (kind) {
    case StandardItem::About:
      return "About";
    case StandardItem::Hide:
      return "Hide";
    case StandardItem::HideOthers:
      return "HideOthers";
    case StandardItem::ShowAll:
      return "ShowAll";
    case StandardItem::Quit:
      return "Quit";
    case StandardItem::CloseWindow:
      return "CloseWindow";
    case StandardItem::Undo:
      return "Undo";
    case StandardItem::Redo:
      return "Redo";
    case StandardItem::Cut:
      return "Cut";
    case StandardItem::Copy:
      return "Copy";
    case StandardItem::Paste:
      return "Paste";
    case StandardItem::SelectAll:
      return "SelectAll";
    case StandardItem::Minimize:
      return "Minimize";
    case StandardItem::FullScreen:
      return "FullScreen";
  }
  return "?";
}

}  // namespace

// Compares the menus pointed to, not the pointers, so submenus built separately with equal items
// are equal. When either pointer is null they are equal only if both are.
bool Submenu::operator==(const Submenu& other) const {
  if (title != other.title || enabled != other.enabled) return false;
  if (!items || !other.items) return items == other.items;
  return *items == *other.items;
}

Result<> Menu::append(MenuEntry entry) {
  std::vector<std::string> ids;
  collect_ids(entry, ids);
  // Each id fails when it is empty, already in the menu (submenus included, via find), or repeated
  // within the entry itself; the first failing id in order names the error. Example: a submenu
  // holding a and quit, appended to a menu that has quit, fails on quit.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) return Error{"a menu item needs an id"};
    if (has_item_id(*this, ids[i]) || std::count(ids.begin(), ids.end(), ids[i]) > 1) {
      return Error{"the menu already has an item with the id `" + ids[i] + "`"};
    }
  }
  // Only a MenuItem entry's accelerator is checked here; the parsed Accelerator is discarded and
  // the text is stored as given.
  auto check_accelerator = [](const MenuItem& item) -> Result<> {
    if (!item.accelerator) return {};
    if (auto parsed = parse_accelerator(*item.accelerator); !parsed) return parsed.failure();
    return {};
  };
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    if (auto r = check_accelerator(*item); !r) return r;
  }
  // A submenu's own items were checked when they were appended to it.
  entries_.push_back(std::move(entry));
  return {};
}

// Depth-first in entry order, so the first match wins. A pointer to a top-level item points into
// entries_, and a later append may invalidate it.
const MenuItem* Menu::find(std::string_view id) const {
  for (const MenuEntry& entry : entries_) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      if (item->id == id) return item;
    } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
      if (sub->items) {
        if (const MenuItem* found = sub->items->find(id)) return found;
      }
    }
  }
  return nullptr;
}

// Splits at each '+'; every part but the last must be a distinct modifier (all Ctrl and Cmd
// spellings set control, so two of them are refused), and the last part is the key. An empty key,
// as in "CmdOrCtrl+", matches nothing and is refused.
Result<Accelerator> parse_accelerator(std::string_view text) {
  auto refuse = [&] { return Error{"`" + std::string(text) + "` is not an accelerator"}; };
  Accelerator out;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // "CmdOrCtrl++" names the plus key itself.
    if (plus == start && plus + 1 == text.size() && !parts.empty()) plus = std::string_view::npos;
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // Example: "Q+CmdOrCtrl" is refused here, since "q" is no modifier.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" ||
        m == "cmd" || m == "command") {
      if (out.control) return refuse();
      out.control = true;
    } else if (m == "shift") {
      if (out.shift) return refuse();
      out.shift = true;
    } else if (m == "alt" || m == "option") {
      if (out.alt) return refuse();
      out.alt = true;
    } else {
      return refuse();
    }
  }
  std::string_view key = parts.back();
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    // Space, control bytes, DEL and every byte from 0x80 up are refused; a printable character is
    // upper-cased, so "q" gives "Q".
    if (c <= 0x20 || c >= 0x7f) return refuse();
    out.key = std::string(1, static_cast<char>(std::toupper(c)));
    return out;
  }
  static const char* const kNamed[] = {"Escape", "Delete",   "Backspace", "Tab",   "Enter", "Space",
                                       "Up",     "Down",     "Left",      "Right", "Home",  "End",
                                       "PageUp", "PageDown", "Insert",    "Plus"};
  for (const char* name : kNamed) {
    // Matched case-insensitively but stored in the table's spelling: "pageup" gives "PageUp".
    if (lower(key) == lower(name)) {
      out.key = name;
      return out;
    }
  }
  // One or two digits with no leading zero, 1 to 24: "F11" is read, while "F0", "F01" and "F25"
  // are refused. The checks before stoi mean it always gets one or two digits and cannot throw.
  if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    std::string_view digits = key.substr(1);
    if (digits.size() <= 2 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      int n = std::stoi(std::string(digits));
      if (n >= 1 && n <= 24 && digits[0] != '0') {
        out.key = "F" + std::string(digits);
        return out;
      }
    }
  }
  return refuse();
}

// Entries are joined by " | "; a submenu's items are described recursively inside braces, and a
// submenu with no Menu gives "{}".
std::string describe(const Menu& menu) {
  std::string out;
  for (const MenuEntry& entry : menu.entries()) {
    if (!out.empty()) out += " | ";
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      out += item->id + ":" + item->text;
      if (!item->enabled) out += "(disabled)";
      if (item->accelerator) out += "[" + *item->accelerator + "]";
    } else if (const auto* standard = std::get_if<StandardMenuItem>(&entry)) {
      out += std::string("<") + standard_name(standard->kind) + ">:" + standard->text;
    } else if (std::holds_alternative<MenuSeparator>(entry)) {
      out += "-";
    } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
      out += sub->title;
      if (!sub->enabled) out += "(disabled)";
      out += "{" + (sub->items ? describe(*sub->items) : std::string()) + "}";
    }
  }
  return out;
}

}  // namespace framework
