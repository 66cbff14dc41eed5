#include "framework/status_item.h"

#include "framework/app.h"

namespace framework {

StatusItem::StatusItem(App& app, StatusItemSpec spec) : app_(app), spec_(std::move(spec)) {}

StatusItem::~StatusItem() = default;

Result<> StatusItem::set_title(const std::string& title) {
  auto r = set_title_impl(title);
  if (r) title_ = title;
  return r;
}

Result<> StatusItem::set_tooltip(const std::string& tooltip) {
  auto r = set_tooltip_impl(tooltip);
  if (r) spec_.tooltip = tooltip;
  return r;
}

Result<> StatusItem::set_menu(Menu menu) {
  auto r = set_menu_impl(menu);
  if (r) spec_.menu = std::move(menu);
  return r;
}

void StatusItem::on_clicked(std::string_view id) {
  const MenuItem* item = spec_.menu.find(id);
  if (!item || !item->enabled) return;
  // The handler may replace the menu: hand it its own copy of the id.
  app_.menu_activated(std::string(id));
}

}  // namespace framework
