/*
 * Builds the application menu as plain data from a Words catalogue, then turns that data into
 * framework menus. describe_app_menu fills four submenus with standard items, separators and the
 * Settings item shared with the status menu. app_menu walks the description: it converts each
 * entry, makes each submenu through the app and finally makes the bar, stopping at the first
 * failure.
 */
#include "src/app_menu.h"

#include <memory>

namespace pelko {

namespace {

AppMenuEntry standard(StandardItem kind, const Text& word) {
  return StandardMenuItem{kind, word.str()};
}

}  // namespace

AppMenu describe_app_menu(const Words& w) {
  using enum StandardItem;
  const MenuSeparator separator;
  // The same item as the status menu's Settings row: same id, same shortcut.
  const MenuEntry settings = menu_entry(row::Settings{w.settings.str()}, 0);

  // The first title is a fixed literal, not a word, so it stays the same even with an empty
  // catalogue. std::get<MenuItem> throws std::bad_variant_access unless menu_entry gives a
  // MenuItem for the Settings row.
  Submenu app{"pelko",
              true,
              {
                  standard(About, w.about),
                  separator,
                  std::get<MenuItem>(settings),
                  separator,
                  standard(Hide, w.hide),
                  standard(HideOthers, w.hide_others),
                  standard(ShowAll, w.show_all),
                  separator,
                  standard(Quit, w.quit),
              }};
  Submenu file{w.file.str(), true, {standard(CloseWindow, w.close_window)}};
  Submenu edit{w.edit.str(),
               true,
               {
                   standard(Undo, w.undo),
                   standard(Redo, w.redo),
                   separator,
                   standard(Cut, w.cut),
                   standard(Copy, w.copy),
                   standard(Paste, w.paste),
                   standard(SelectAll, w.select_all),
               }};
  Submenu window{
      w.window.str(), true, {standard(Minimize, w.minimize), standard(FullScreen, w.fullscreen)}};
  return AppMenu{{std::move(app), std::move(file), std::move(edit), std::move(window)}};
}

framework::Result<framework::Menu> app_menu(framework::App& app, const Words& words) {
  // Compares only the last enumerators, which ties the two lists' lengths together; the same order
  // is still needed for the cast below.
  static_assert(static_cast<int>(StandardItem::FullScreen) ==
                static_cast<int>(framework::StandardItem::FullScreen));
  framework::Menu bar;
  for (const Submenu& sub : describe_app_menu(words).submenus) {
    framework::Menu items;
    for (const AppMenuEntry& entry : sub.items) {
      // An entry that is neither item kind stays a separator.
      framework::MenuEntry made = framework::MenuSeparator{};
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        made = framework::MenuItem{item->id, item->text, item->enabled, item->accelerator};
      } else if (const auto* standard = std::get_if<StandardMenuItem>(&entry)) {
        // The two lists of standard items are in the same order.
        made = framework::StandardMenuItem{static_cast<framework::StandardItem>(standard->kind),
                                           standard->text};
      }
      if (auto r = items.append(std::move(made)); !r) return r.failure();
    }
    auto checked = app.make_menu(std::move(items));
    if (!checked) return checked.failure();
    // Each made submenu is held through a shared pointer to const, the form framework::Submenu
    // takes.
    auto shared = std::make_shared<const framework::Menu>(std::move(*checked));
    if (auto r = bar.append(framework::Submenu{sub.title, sub.enabled, shared}); !r) {
      return r.failure();
    }
  }
  // The bar is made like each submenu, and its failure is returned the same way.
  return app.make_menu(std::move(bar));
}

}  // namespace pelko
