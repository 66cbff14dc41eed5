// The application's menu bar: a GMenu set on the GtkApplication, which its
// windows show. The application's own items activate "app.menu-item" with
// their id; standard items are actions of their own that do the desktop's
// equivalent of each.
#include <algorithm>
#include <string>

#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

// Every enabled item of the application's own shares this one action, which takes a string target:
// the item's id, handed to on_item when the item is activated.
constexpr const char* kItemAction = "menu-item";
// This action has no handler and is disabled in add_menu_actions, so any item or submenu pointed
// at it is shown greyed out and cannot be activated.
constexpr const char* kDisabledAction = "menu-item-disabled";

// A texts that GMenu and D-Bus can carry.
Result<> check_texts(const Menu& menu) {
  // Checks submenu items before the submenu's own title and stops at the first text that fails;
  // separators set no text and are skipped, and an empty menu passes.
  for (const MenuEntry& entry : menu.entries()) {
    const std::string* text = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) text = &item->text;
    if (const auto* standard = std::get_if<StandardMenuItem>(&entry)) text = &standard->text;
    if (const auto* sub = std::get_if<Submenu>(&entry)) {
      text = &sub->title;
      if (sub->items) {
        if (auto r = check_texts(*sub->items); !r) return r;
      }
    }
    // With the length given, a text holding a NUL byte fails the check as well as one with broken
    // UTF-8.
    if (text && !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      return Error{"a menu text is not UTF-8"};
    }
  }
  return {};
}

struct StandardAction {
  StandardItem kind;
  const char* action;
  const char* accel;  // nullptr: none
};

// The action name (in the "app." namespace) and default accelerator, in GTK accelerator syntax, of
// each standard item; add_menu_actions registers them all, and build_submenu points standard items
// at them.
constexpr StandardAction kStandard[] = {
    {StandardItem::About, "about", nullptr},
    {StandardItem::Hide, "hide", "<Control>h"},
    {StandardItem::HideOthers, "hide-others", nullptr},
    {StandardItem::ShowAll, "show-all", nullptr},
    {StandardItem::Quit, "quit", "<Control>q"},
    {StandardItem::CloseWindow, "close-window", "<Control>w"},
    {StandardItem::Undo, "undo", "<Control>z"},
    {StandardItem::Redo, "redo", "<Shift><Control>z"},
    {StandardItem::Cut, "cut", "<Control>x"},
    {StandardItem::Copy, "copy", "<Control>c"},
    {StandardItem::Paste, "paste", "<Control>v"},
    {StandardItem::SelectAll, "select-all", "<Control>a"},
    {StandardItem::Minimize, "minimize", "<Control>m"},
    {StandardItem::FullScreen, "fullscreen", "F11"},
};

// Every kind passed here needs an entry in kStandard: the search's result is dereferenced without
// a check.
const StandardAction& standard_action(StandardItem kind) {
  return *std::find_if(std::begin(kStandard), std::end(kStandard),
                       [&](const StandardAction& a) { return a.kind == kind; });
}

// The focused window of the application, if it is one of ours.
GtkWin* active_window(Application::Impl& app) {
  // A focused window that is not one of the application's windows, or none at all, gives nullptr,
  // and the window and editing actions then do nothing.
  GtkWindow* active = gtk_application_get_active_window(app.gapp.get());
  for (const auto& w : app.windows()) {
    auto* window = static_cast<GtkWin*>(w.get());
    if (window->gtk_window() == active) return window;
  }
  return nullptr;
}

void edit(Application::Impl& app, const char* command) {
  if (GtkWin* window = active_window(app)) {
    webkit_web_view_execute_editing_command(window->view(), command);
  }
}

// Dispatches on the action's name; "hide-others" is never connected, so it never arrives here.
void on_standard(GSimpleAction* action, GVariant*, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  std::string name = g_action_get_name(G_ACTION(action));
  GtkWin* window = active_window(app);
  if (name == "about") {
    // The dialog is attached to the focused window when there is one, and shows the configured
    // product name and version.
    gtk_show_about_dialog(window ? window->gtk_window() : nullptr, "program-name",
                          app.context().config.product_name.c_str(), "version",
                          app.context().config.version.c_str(), nullptr);
  } else if (name == "hide") {
    for (const auto& w : app.windows())
      (void)w->hide();
  } else if (name == "show-all") {
    for (const auto& w : app.windows())
      (void)w->show();
  } else if (name == "quit") {
    app.exit(0);
  } else if (name == "close-window") {
    if (window) (void)window->close();
  } else if (name == "minimize") {
    if (window) gtk_window_minimize(window->gtk_window());
  } else if (name == "fullscreen") {
    if (window) {
      GtkWindow* w = window->gtk_window();
      // Toggles: F11 enters full screen and, pressed again, leaves it.
      if (gtk_window_is_fullscreen(w)) {
        gtk_window_unfullscreen(w);
      } else {
        gtk_window_fullscreen(w);
      }
    }
  } else if (name == "undo") {
    edit(app, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (name == "redo") {
    edit(app, WEBKIT_EDITING_COMMAND_REDO);
  } else if (name == "cut") {
    edit(app, WEBKIT_EDITING_COMMAND_CUT);
  } else if (name == "copy") {
    edit(app, WEBKIT_EDITING_COMMAND_COPY);
  } else if (name == "paste") {
    edit(app, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (name == "select-all") {
    edit(app, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  }
}

// The parameter is always a string, since the action was made with a string parameter type.
void on_item(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  app.on_app_menu_clicked(g_variant_get_string(parameter, nullptr));
}

// Modifiers come in a fixed order before the key, e.g. shift and control with key "a" give
// "<Shift><Control>a".
std::string gtk_accel(const Accelerator& a) {
  std::string out;
  if (a.shift) out += "<Shift>";
  if (a.control) out += "<Control>";
  if (a.alt) out += "<Alt>";
  out += key_name(a.key);
  return out;
}

// The entries of one submenu as GMenu sections, split at the separators.
// The detailed name of the menu-item action whose target is `id`, as the
// accelerator table names it. Printing a name does not take the target value,
// so the floating value is sunk here and let go.
Owned<gchar> item_action_name(const std::string& id) {
  GVariant* target = g_variant_ref_sink(g_variant_new_string(id.c_str()));
  Owned<gchar> name(
      g_action_print_detailed_name((std::string("app.") + kItemAction).c_str(), target));
  g_variant_unref(target);
  return name;
}

// A section collects items until a separator; empty sections are dropped, so leading, trailing or
// doubled separators add nothing, e.g. [A, sep, sep, B] gives two sections.
Owned<GMenu> build_submenu(Application::Impl& app, const Menu& menu) {
  Owned<GMenu> out = adopt(g_menu_new());
  Owned<GMenu> section = adopt(g_menu_new());
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(out.get(), nullptr, G_MENU_MODEL(section.get()));
    // A fresh section follows, so later items do not go into the one just appended.
    section = adopt(g_menu_new());
  };
  for (const MenuEntry& entry : menu.entries()) {
    if (std::holds_alternative<MenuSeparator>(entry)) {
      close_section();
    } else if (const auto* item = std::get_if<MenuItem>(&entry)) {
      Owned<GMenuItem> made = adopt(g_menu_item_new(item->text.c_str(), nullptr));
      // A disabled item still gets its id attribute and accelerator label, but no accelerator is
      // bound to it.
      if (item->enabled) {
        // The item takes the floating target value, so it is not released here.
        g_menu_item_set_action_and_target_value(made.get(),
                                                (std::string("app.") + kItemAction).c_str(),
                                                g_variant_new_string(item->id.c_str()));
      } else {
        g_menu_item_set_detailed_action(made.get(),
                                        (std::string("app.") + kDisabledAction).c_str());
      }
      g_menu_item_set_attribute(made.get(), "x-pelko-id", "s", item->id.c_str());
      if (item->accelerator) {
        // An accelerator that does not parse leaves the item without a label or binding, and
        // without an error.
        if (auto accel = parse_accelerator(*item->accelerator)) {
          std::string text = gtk_accel(*accel);
          g_menu_item_set_attribute(made.get(), "accel", "s", text.c_str());
          if (item->enabled) {
            Owned<gchar> detailed = item_action_name(item->id);
            const char* accels[] = {text.c_str(), nullptr};
            // This replaces any accelerators already set for the same detailed name, so two
            // enabled items with one id keep the last one's.
            gtk_application_set_accels_for_action(app.gapp.get(), detailed.get(), accels);
          }
        }
      }
      g_menu_append_item(section.get(), made.get());
    } else if (const auto* standard = std::get_if<StandardMenuItem>(&entry)) {
      const StandardAction& action = standard_action(standard->kind);
      std::string detailed = std::string("app.") + action.action;
      // The "accel" attribute only shows the shortcut; its binding is set once in
      // add_menu_actions.
      Owned<GMenuItem> made = adopt(g_menu_item_new(standard->text.c_str(), detailed.c_str()));
      if (action.accel) g_menu_item_set_attribute(made.get(), "accel", "s", action.accel);
      g_menu_append_item(section.get(), made.get());
    } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
      // A submenu without items still appears, with an empty menu.
      Owned<GMenu> inner = sub->items ? build_submenu(app, *sub->items) : adopt(g_menu_new());
      g_menu_append_submenu(section.get(), sub->title.c_str(), G_MENU_MODEL(inner.get()));
    }
  }
  // Closes the last section; a menu without entries gives an empty GMenu.
  close_section();
  return out;
}

}  // namespace

// A single character is lowercased and named by its Unicode keyval, e.g. "A" gives "a" and "/"
// gives "slash"; when GDK has no name the character itself is returned. Longer names are kept or
// translated to GDK's spelling.
std::string key_name(const std::string& key) {
  if (key.size() == 1) {
    const char* name =
        gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(g_ascii_tolower(key[0]))));
    return name ? name : key;
  }
  if (key == "Escape" || key == "Delete" || key == "Tab" || key == "Home" || key == "End" ||
      key == "Insert" || key == "Up" || key == "Down" || key == "Left" || key == "Right")
    return key;
  if (key == "Backspace") return "BackSpace";
  if (key == "Enter") return "Return";
  if (key == "Space") return "space";
  if (key == "PageUp") return "Page_Up";
  if (key == "PageDown") return "Page_Down";
  if (key == "Plus") return "plus";
  return key;  // F1 to F24
}

// Each standard action is registered and given its accelerator whether or not a menu shows it, so
// its shortcut works without a menu item.
void Application::Impl::add_menu_actions() {
  GActionMap* map = G_ACTION_MAP(gapp.get());
  for (const StandardAction& standard : kStandard) {
    Owned<GSimpleAction> action = adopt(g_simple_action_new(standard.action, nullptr));
    // Hiding the other applications has no equivalent here: the item stays, disabled.
    if (standard.kind == StandardItem::HideOthers) {
      g_simple_action_set_enabled(action.get(), FALSE);
    } else {
      g_signal_connect(action.get(), "activate", G_CALLBACK(on_standard), this);
    }
    g_action_map_add_action(map, G_ACTION(action.get()));
    if (standard.accel) {
      std::string detailed = std::string("app.") + standard.action;
      const char* accels[] = {standard.accel, nullptr};
      gtk_application_set_accels_for_action(gapp.get(), detailed.c_str(), accels);
    }
  }
  // Items hold only the name of this action, so it is added once here, before any menu refers to
  // it.
  Owned<GSimpleAction> item = adopt(g_simple_action_new(kItemAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(item.get(), "activate", G_CALLBACK(on_item), this);
  g_action_map_add_action(map, G_ACTION(item.get()));
  Owned<GSimpleAction> disabled = adopt(g_simple_action_new(kDisabledAction, nullptr));
  g_simple_action_set_enabled(disabled.get(), FALSE);
  g_action_map_add_action(map, G_ACTION(disabled.get()));
}

// Only checks the texts: nothing is built or installed.
Result<> Application::Impl::make_menu_impl(const Menu& menu) {
  return check_texts(menu);
}

Result<> Application::Impl::set_app_menu_impl(const Menu& menu) {
  if (auto r = check_texts(menu); !r) return r;
  // The accelerators of the menu being replaced go with it.
  if (const Menu& old = app_menu(); !old.entries().empty()) {
    std::vector<const MenuItem*> items;
    std::function<void(const Menu&)> collect = [&](const Menu& m) {
      for (const MenuEntry& e : m.entries()) {
        if (const auto* item = std::get_if<MenuItem>(&e)) items.push_back(item);
        if (const auto* sub = std::get_if<Submenu>(&e); sub && sub->items) collect(*sub->items);
      }
    };
    collect(old);
    for (const MenuItem* item : items) {
      Owned<gchar> detailed = item_action_name(item->id);
      const char* none[] = {nullptr};
      // An empty list removes every accelerator bound to that detailed name.
      gtk_application_set_accels_for_action(gapp.get(), detailed.get(), none);
    }
  }
  Owned<GMenu> bar = adopt(g_menu_new());
  for (const MenuEntry& entry : menu.entries()) {
    // Every top-level entry is expected to be a Submenu: std::get throws std::bad_variant_access
    // for any other entry.
    const auto& sub = std::get<Submenu>(entry);
    Owned<GMenu> inner = sub.items ? build_submenu(*this, *sub.items) : adopt(g_menu_new());
    Owned<GMenuItem> made =
        adopt(g_menu_item_new_submenu(sub.title.c_str(), G_MENU_MODEL(inner.get())));
    // Pointing the submenu at the disabled action greys it out in the bar.
    if (!sub.enabled)
      g_menu_item_set_attribute(made.get(), "action", "s", "app.menu-item-disabled");
    g_menu_append_item(bar.get(), made.get());
  }
  // The application takes its own reference to the bar, so releasing it at the end of this scope
  // leaves the menu installed.
  gtk_application_set_menubar(gapp.get(), G_MENU_MODEL(bar.get()));
  // Counts only installs that passed the text check.
  ++app_menus_installed;
  return {};
}

}  // namespace framework::gtk
