/*
 * Implements the operations every backend shares: each public call checks a framework rule first
 * (a unique window label, a unique status-item id, an icon of width x height RGBA pixels, a menu
 * of submenus only) and calls the backend's *_impl only after that. A result is stored in the
 * app's registries only once the backend has accepted it. Windows and status items are owned as
 * unique_ptr in vectors and found by a linear scan of label or id. The permission tables start as
 * a copy of the context's and grow through add_capability.
 */
#include "framework/app.h"

#include <algorithm>

namespace framework {

App::App(Builder builder, Context context, MainThread::Poster poster)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      main_thread_(std::make_shared<MainThread>(std::move(poster))) {
  // Copied from the context so that add_capability extends the tables without touching the
  // context.
  tables_.permissions = context_.permissions;
  tables_.capabilities = context_.capabilities;
}

App::~App() {
  // Stopping the main thread makes any pending dispatch() wait wake with an error once the app is
  // gone.
  main_thread_->stop();
}

Window* App::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Result<Window*> App::create_window(WindowSpec options) {
  // The label is checked before the backend runs, so a duplicate label never makes a toolkit
  // window.
  if (window(options.label)) {
    return Error{"a window with the label `" + options.label + "` already exists"};
  }
  auto made = create_window_impl(std::move(options));
  if (!made) return made.failure();
  windows_.push_back(std::move(*made));
  return windows_.back().get();
}

Result<> App::add_capability(Capability capability) {
  // The backend is asked first; tables_.add then refuses a duplicate identifier or a permission
  // the application does not declare.
  if (auto refused = add_capability_impl(capability); !refused) return refused;
  return tables_.add(std::move(capability));
}

Result<Menu> App::make_menu(Menu menu) {
  if (auto refused = make_menu_impl(menu); !refused) return refused.failure();
  return menu;
}

Result<> App::set_app_menu(Menu menu) {
  // Every entry must be a Submenu; an empty menu passes this loop.
  for (const MenuEntry& entry : menu.entries()) {
    if (!std::holds_alternative<Submenu>(entry)) {
      return Error{"the application's menu holds submenus only"};
    }
  }
  if (auto refused = set_app_menu_impl(menu); !refused) return refused;
  // Stored only after the backend accepted it, so on_app_menu_clicked looks items up in the menu
  // that is installed.
  app_menu_ = std::move(menu);
  return {};
}

Result<StatusItem*> App::create_status_item(StatusItemSpec spec) {
  if (status_item(spec.id)) {
    return Error{"a status item with the id `" + spec.id + "` already exists"};
  }
  const StatusIcon& icon = spec.icon;
  // Negative sizes are refused before the size_t casts; for example, a 16 x 16 icon must hold
  // exactly 16 * 16 * 4 = 1024 bytes.
  if (icon.width < 0 || icon.height < 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    return Error{"the status item's icon does not hold width x height RGBA pixels"};
  }
  auto made = create_status_item_impl(std::move(spec));
  if (!made) return made.failure();
  status_items_.push_back(std::move(*made));
  return status_items_.back().get();
}

StatusItem* App::status_item(std::string_view id) {
  for (auto& item : status_items_) {
    if (item->id() == id) return item.get();
  }
  return nullptr;
}

void App::menu_activated(const std::string& id) {
  // Without a menu handler, an activation is dropped.
  if (builder_.menu_handler()) builder_.menu_handler()(*this, id);
}

void App::on_app_menu_clicked(std::string_view id) {
  const MenuItem* item = app_menu_.find(id);
  // An id that is unknown or whose item is disabled never reaches the menu handler.
  if (!item || !item->enabled) return;
  menu_activated(std::string(id));
}

void App::exit(int code) {
  // The handler sees ExitRequested before dispatch waits start failing and before the backend
  // leaves its loop.
  deliver({RunEvent::Kind::ExitRequested, {}});
  main_thread_->stop();
  exit_impl(code);
}

Result<> App::run_setup() {
  // A builder without a setup step counts as a successful setup.
  if (!builder_.setup_step()) return {};
  return builder_.setup_step()(*this);
}

void App::deliver(const RunEvent& event) {
  if (on_run_event_) on_run_event_(*this, event);
}

std::unique_ptr<Window> App::forget_window(Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const std::unique_ptr<Window>& w) { return w.get() == window; });
  // A window not in the registry gives nullptr and leaves the registry as it was.
  if (it == windows_.end()) return nullptr;
  std::unique_ptr<Window> owned = std::move(*it);
  windows_.erase(it);
  // A closed window's documents are gone with it.
  owned->bridge().end_documents();
  return owned;
}

}  // namespace framework
