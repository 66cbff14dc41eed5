// The status item "menu-bar" at run time: its creation at start, its refresh
// from the menu-bar state (after every message and periodically), its menu,
// the handling of every menu item of the shell (on_menu), and the command
// set_menu_bar_state.
//
//   if (auto made = create_status_item(app); !made) return made;   // setup, main thread
//   start_refresh_thread(app, std::chrono::seconds(config::kTrayRefreshSeconds));
//   builder.on_menu_event(on_menu);
//
// TrayState's lock is held only to read or write its fields, never while a
// menu or the status item is changed: those requests are carried to the main
// thread (App::dispatch) and waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/menu.h"
#include "src/menu_bar.h"

namespace pelko {

inline constexpr std::string_view kStatusItem = "menu-bar";

// The status menu for `rows`, one item per row as menu_entries() describes it.
// The first entry that cannot be made fails the whole menu. Main thread.
framework::Result<framework::Menu> tray_menu(framework::App& app, const std::vector<Row>& rows);

// Makes the status item from the initial menu-bar state: the drawn icon as a
// template image, the tooltip, the menu of the footer rows, the menu opening
// on a left click, no title; stores its rows in TrayState. Main thread.
framework::Result<> create_status_item(framework::App& app);

// Recomputes the status item from the menu-bar state at `now` and pushes the
// title and tooltip, and the menu when its rows changed (a menu that cannot
// be made is reported and tried again next time). Nothing without the status
// item. Any thread while the application runs.
void refresh_tray(framework::App& app, int64_t now);
void refresh_tray(framework::App& app);  // now_millis()

// Starts the thread that calls refresh_tray every `period`; it ends once the
// application has quit. A thread that cannot start ends the process.
void start_refresh_thread(framework::App& app, std::chrono::milliseconds period);

// The activation of a menu item of the status menu or the application menu.
void on_menu(framework::App& app, const std::string& id, int64_t now);
void on_menu(framework::App& app, const std::string& id);  // now_millis()

// Applies one menu-bar message: the state, the application menu when the
// words changed, and a refresh of the status item. Main thread.
void set_menu_bar_state(framework::App& app, Payload message, int64_t now);
void set_menu_bar_state(framework::App& app, Payload message);  // now_millis()

}  // namespace pelko
