#include "src/tray.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "pelko/config.h"
#include "src/app_menu.h"
#include "src/external_url.h"
#include "src/menu_bar_icon.h"
#include "src/shell.h"

namespace pelko {

namespace {

// What a refresh needs of the application, held so that the refresh thread
// never touches the application after it has quit: the main thread's queue
// (whose waits fail from then on), the managed state, and the application,
// reached only from tasks that run on the main thread.
struct Link {
  std::shared_ptr<framework::MainThread> main;
  std::shared_ptr<framework::ManagedState> state;
  framework::App* app;

  static Link of(framework::App& app) { return {app.main_thread(), app.builder().state(), &app}; }
  TrayState& tray() const { return state->get<TrayState>(); }

  // Runs `task` on the main thread and waits; false when the application is quitting.
  template <class F>
  bool on_main(F&& task) const {
    return main->run_and_wait(std::forward<F>(task)).ok();
  }
};

void refresh(const Link& link, int64_t now) {
  framework::StatusItem* item = nullptr;
  if (!link.on_main([&] { item = link.app->status_item(kStatusItem); }) || !item) return;

  std::string title;
  std::string label;
  std::vector<Row> rows;
  bool changed = false;
  {
    auto tray = link.tray().lock();
    title = tray->menu_bar.title(now);
    label = tray->menu_bar.label(now);
    rows = tray->menu_bar.rows(now);
    changed = rows != tray->rows;
  }

  // Both are set on every refresh; their errors are ignored. The item lives
  // until the application quits, and no task runs after that.
  if (!link.on_main([&] { (void)item->set_title(title); })) return;
  if (!link.on_main([&] { (void)item->set_tooltip(label); })) return;
  if (!changed) return;

  std::optional<framework::Result<framework::Menu>> menu;
  if (!link.on_main([&] { menu = tray_menu(*link.app, rows); })) return;
  if (!*menu) {
    // The stored rows stay, so the next refresh tries again.
    std::fprintf(stderr, "pelko: the menu bar's menu couldn't be made: %s\n",
                 menu->error().c_str());
    return;
  }
  // A set-menu error is ignored: the rows are stored all the same.
  if (!link.on_main([&] { (void)item->set_menu(std::move(**menu)); })) return;
  link.tray().lock()->rows = std::move(rows);
}

framework::MenuEntry framework_entry(const MenuEntry& entry) {
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    return framework::MenuItem{item->id, item->text, item->enabled, item->accelerator};
  }
  return framework::MenuSeparator{};
}

}  // namespace

framework::Result<framework::Menu> tray_menu(framework::App& app, const std::vector<Row>& rows) {
  framework::Menu menu;
  for (const MenuEntry& entry : menu_entries(rows)) {
    if (auto r = menu.append(framework_entry(entry)); !r) return r.failure();
  }
  return app.make_menu(std::move(menu));
}

framework::Result<> create_status_item(framework::App& app) {
  const MenuBar initial = MenuBar::initial();
  const int64_t now = now_millis();
  std::vector<Row> rows = initial.rows(now);

  auto menu = tray_menu(app, rows);
  if (!menu) return menu.failure();
  framework::StatusItemSpec spec;
  spec.id = std::string(kStatusItem);
  MenuBarIcon icon = menu_bar_icon();
  spec.icon.width = static_cast<int>(kMenuBarIconSize);
  spec.icon.height = static_cast<int>(kMenuBarIconSize);
  spec.icon.rgba.assign(icon.begin(), icon.end());
  spec.icon.template_image = true;
  // An installed pelko also names its symbolic icon, for hosts that recolour
  // theme icons; an uninstalled build has the drawn pixels alone.
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (auto themes = installed_icon_themes(program, config::kIconThemesFromProgram)) {
    spec.icon.theme_name = std::string(kMenuBarIconName);
    spec.icon.theme_path = std::move(*themes);
  }
  spec.tooltip = initial.label(now);
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = true;
  // No title: the item shows only its icon until the first refresh.
  if (auto made = app.create_status_item(std::move(spec)); !made) return made.failure();

  app.state<TrayState>().lock()->rows = std::move(rows);
  return {};
}

void refresh_tray(framework::App& app, int64_t now) {
  refresh(Link::of(app), now);
}

void refresh_tray(framework::App& app) {
  refresh_tray(app, now_millis());
}

void start_refresh_thread(framework::App& app, std::chrono::milliseconds period) {
  Link link = Link::of(app);
  try {
    std::thread([link, period] {
      while (true) {
        std::this_thread::sleep_for(period);
        if (link.main->stopping()) return;
        refresh(link, now_millis());
      }
    }).detach();
  } catch (const std::exception&) {
    std::fprintf(stderr, "pelko: failed to spawn thread\n");
    std::abort();
  }
}

void on_menu(framework::App& app, const std::string& id, int64_t now) {
  std::optional<std::string> join_link;
  std::optional<std::string> event_path;
  {
    auto tray = app.state<TrayState>().lock();
    if (const auto* next = std::get_if<shown::Next>(&tray->menu_bar.shown);
        next && now < next->event.ends_at) {
      if (next->event.join_url) join_link = next->event.join_url->str();
      event_path = next->event.event_path.str();
    }
  }

  if (id == "join") {
    if (!join_link) return;
    if (auto address = allowed_external_url(*join_link, base_url())) open_outside(app, *address);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "sign-in") {
    show_window(app, "/app");
  } else if (id == "open-app") {
    show_window(app, std::nullopt);
  } else if (id == "settings") {
    show_window(app, "/app/settings/display");
  } else if (id == "open-event") {
    show_window(app, event_path);
  }
}

void on_menu(framework::App& app, const std::string& id) {
  on_menu(app, id, now_millis());
}

void set_menu_bar_state(framework::App& app, Payload message, int64_t now) {
  std::optional<Words> new_words;
  {
    auto tray = app.state<TrayState>().lock();
    tray->menu_bar.receive(std::move(message));
    if (!(tray->menu_bar.words == tray->menu_words)) new_words = tray->menu_bar.words;
  }
  if (new_words) {
    auto menu = app_menu(app, *new_words);
    framework::Result<> installed =
        menu ? app.set_app_menu(std::move(*menu)) : framework::Result<>(menu.failure());
    if (installed) {
      app.state<TrayState>().lock()->menu_words = std::move(*new_words);
    } else {
      // menu_words keeps the old words, so the next message tries again.
      std::fprintf(stderr, "pelko: the app's menus couldn't be made again: %s\n",
                   installed.error().c_str());
    }
  }
  refresh_tray(app, now);
}

void set_menu_bar_state(framework::App& app, Payload message) {
  set_menu_bar_state(app, std::move(message), now_millis());
}

}  // namespace pelko
