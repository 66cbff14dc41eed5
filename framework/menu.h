// Menus: the application's menu bar and the status item's menu, as values.
//
//   framework::Menu menu;
//   if (auto r = menu.append(framework::MenuItem{"settings", "Settings", true, "CmdOrCtrl+,"}); !r)
//     return r.failure();
//   menu.append(framework::MenuSeparator{});
//   auto made = app.make_menu(std::move(menu));   // the backend may refuse it
//   if (!made) return made.failure();
//   app.set_app_menu(std::move(*made));
//
// append() holds the rules every backend relies on: an item has an id, ids
// are unique within the whole menu (submenus included), and an accelerator
// is one that parse_accelerator reads. The first entry that breaks a rule is
// refused and the menu stays as it was.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.h"

namespace framework {

// Predefined items that do the desktop's own work; they carry their usual
// accelerators.
enum class StandardItem {
  About,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  FullScreen,
};

// An item of the application's own: its activation reaches the menu handler
// with `id` (only while enabled).
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  // "CmdOrCtrl+Q", "Shift+CmdOrCtrl+Z", ...; nothing: none.
  std::optional<std::string> accelerator;
  bool operator==(const MenuItem&) const = default;
};

struct StandardMenuItem {
  StandardItem kind;
  std::string text;
  bool operator==(const StandardMenuItem&) const = default;
};

struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};

class Menu;

struct Submenu {
  std::string title;
  bool enabled = true;
  std::shared_ptr<const Menu> items;
  bool operator==(const Submenu& other) const;
};

using MenuEntry = std::variant<MenuItem, StandardMenuItem, MenuSeparator, Submenu>;

class Menu {
 public:
  // Adds `entry` at the end, or refuses it (see the rules above).
  Result<> append(MenuEntry entry);

  const std::vector<MenuEntry>& entries() const { return entries_; }
  // The item with `id`, submenus included; nothing when there is none.
  const MenuItem* find(std::string_view id) const;

  bool operator==(const Menu&) const = default;

 private:
  std::vector<MenuEntry> entries_;
};

// A key with its modifiers, read from "CmdOrCtrl+," and the like.
struct Accelerator {
  bool control = false;  // CmdOrCtrl, Ctrl, Control, Cmd, Command
  bool shift = false;
  bool alt = false;  // Alt, Option
  // One character ("," or "Q", upper-cased), or a named key ("F1" to "F24",
  // "Escape", "Delete", "Backspace", "Tab", "Enter", "Space").
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// Modifiers and the key joined by "+", modifiers first, case-insensitive.
Result<Accelerator> parse_accelerator(std::string_view text);

// One line for the menu, for logs and tests:
//   "settings:Settings[CmdOrCtrl+,] | - | join:Join(disabled) | <About>:About | pelko{...}"
std::string describe(const Menu& menu);

}  // namespace framework
