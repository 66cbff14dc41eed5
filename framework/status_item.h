// The status item: an icon in the desktop's panel with a title beside it, a
// tooltip and a menu.
//
//   framework::StatusItemSpec spec{"menu-bar", icon, "tooltip", std::move(menu)};
//   auto item = app.create_status_item(std::move(spec));
//   if (!item) return item.failure();
//   (*item)->set_title("15 min · Standup");
//   framework::StatusItem* same = app.status_item("menu-bar");
//
// The item belongs to the framework and lives until the application quits;
// the StatusItem* handed out stays valid until then. Every request runs on the
// main thread (other threads carry theirs there with App::dispatch). A click
// on a menu item reaches the application's menu handler with the item's id,
// only while that item is enabled in the menu the item shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/menu.h"
#include "framework/result.h"

namespace framework {

class App;

// RGBA pixels, row-major from the top left, 4 bytes each, not premultiplied.
struct StatusIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // Drawn in one colour that the desktop may recolour to match its panel.
  bool template_image = false;
  // An icon of the desktop's icon theme that shows the same, which hosts
  // that recolour symbolic icons prefer to the pixels; empty: none. With it,
  // the folder of the theme that holds it (the desktop adds it to its search
  // path); empty: the desktop's own themes.
  std::string theme_name;
  std::string theme_path;
  bool operator==(const StatusIcon&) const = default;
};

struct StatusItemSpec {
  std::string id;  // unique among the application's status items
  StatusIcon icon;
  std::string tooltip;
  Menu menu;
  // A left click opens the menu (rather than activating the item).
  bool menu_on_left_click = true;
};

class StatusItem {
 public:
  virtual ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  const std::string& id() const { return spec_.id; }
  const std::string& title() const { return title_; }
  const std::string& tooltip() const { return spec_.tooltip; }
  const Menu& menu() const { return spec_.menu; }
  const StatusIcon& icon() const { return spec_.icon; }
  bool menu_on_left_click() const { return spec_.menu_on_left_click; }

  // The text shown beside the icon; empty: none.
  Result<> set_title(const std::string& title);
  Result<> set_tooltip(const std::string& tooltip);
  // Replaces the menu with one made by App::make_menu.
  Result<> set_menu(Menu menu);

  // The backend's click on a menu item: the menu handler runs with `id` when
  // the shown menu has an enabled item of that id; anything else is ignored
  // (a desktop's menu host can send clicks for disabled or unknown items).
  void on_clicked(std::string_view id);

 protected:
  StatusItem(App& app, StatusItemSpec spec);

  virtual Result<> set_title_impl(const std::string& title) = 0;
  virtual Result<> set_tooltip_impl(const std::string& tooltip) = 0;
  virtual Result<> set_menu_impl(const Menu& menu) = 0;

 private:
  App& app_;
  StatusItemSpec spec_;
  std::string title_;
};

}  // namespace framework
