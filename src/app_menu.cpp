#include "src/app_menu.h"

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

}  // namespace pelko
