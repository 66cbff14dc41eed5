// The application menu, described as data from a words catalogue: four
// submenus ("pelko", File, Edit, Window) of standard items, separators and the
// shell's own Settings item. The desktop layer turns the description into the
// application's menu bar; standard items do the platform's own work, and the
// Settings item reaches the menu handler with the id "settings".
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/menu.h"
#include "src/menu_bar.h"
#include "src/words.h"

namespace pelko {

// The platform's predefined menu items.
enum class StandardItem {
  About,  // with empty About metadata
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

struct StandardMenuItem {
  StandardItem kind;
  std::string text;
  bool operator==(const StandardMenuItem&) const = default;
};

using AppMenuEntry = std::variant<StandardMenuItem, MenuItem, MenuSeparator>;

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<AppMenuEntry> items;
  bool operator==(const Submenu&) const = default;
};

struct AppMenu {
  std::vector<Submenu> submenus;
  bool operator==(const AppMenu&) const = default;
};

// The menu for `words`. The first submenu's title is always "pelko".
AppMenu describe_app_menu(const Words& words);

// The application's menu for `words`, made with the framework: each item,
// then each submenu, then the menu of submenus; the first that cannot be
// made ends the build with that error. Main thread.
framework::Result<framework::Menu> app_menu(framework::App& app, const Words& words);

}  // namespace pelko
