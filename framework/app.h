// The application: set-up, the handle every handler receives, and run events.
//
// An application is described by a Builder (managed state, the command
// handler, the menu-event handler, the one-time setup step) and a Context
// (app_context.h). The real backend builds and runs it on GTK 4 and
// WebKitGTK (framework/gtk/application.h); framework/fake records requests
// for unit tests. Both share this class: its public operations hold the
// framework's rules (the window registry, the hooks' defaults, the bridge,
// waiting on the main thread) and call the backend's *_impl operations for
// what touches a toolkit.
//
// Threads: every handler, hook and request of this API runs on the main
// thread, except Channel::send and App::dispatch (any thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_context.h"
#include "framework/bridge.h"
#include "framework/main_thread.h"
#include "framework/menu.h"
#include "framework/permission.h"
#include "framework/result.h"
#include "framework/state.h"
#include "framework/status_item.h"
#include "framework/window.h"

namespace framework {

// Events of the running application that reach the run-event handler.
struct RunEvent {
  enum class Kind {
    Ready,          // the event loop has started
    Opened,         // links of the application's URL scheme were opened
    Reopen,         // the user launched or activated the running application again
    ExitRequested,  // the application is about to leave its event loop
  };
  Kind kind = Kind::Ready;
  std::vector<std::string> urls;  // Opened: the links of one request, in order
};

class App;

// Handles a command that passed the permission check. Returns false for a
// name it does not know (the call is then refused like an unknown command).
using CommandHandler = std::function<bool(App&, Invocation&)>;
// Activation of a menu item, by id.
using MenuHandler = std::function<void(App&, const std::string& id)>;
// Runs once after the application is built, before the first event.
using SetupStep = std::function<Result<>(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Builder {
 public:
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  Builder& on_menu_event(MenuHandler handler) {
    menu_handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }

  std::shared_ptr<ManagedState> state() const { return state_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const MenuHandler& menu_handler() const { return menu_handler_; }
  const SetupStep& setup_step() const { return setup_; }

 private:
  std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
  CommandHandler command_handler_;
  MenuHandler menu_handler_;
  SetupStep setup_;
};

// The handle every handler and hook receives.
class App {
 public:
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window with this label, if there is one.
  Window* window(std::string_view label);
  // Makes and shows a window. Fails when the label is taken.
  Result<Window*> create_window(WindowSpec options);

  // Adds a capability to the permission authority. Fails when its identifier
  // is taken or it grants a permission the application does not declare.
  Result<> add_capability(Capability capability);

  // Leaves the event loop; the process exits with `code`. Waits in
  // dispatch() fail from now on.
  void exit(int code);

  // Runs `task` on the main thread and waits for it; on the main thread it
  // runs at once. Fails at once while the application is quitting or after
  // it has quit, and a waiter whose task has not run by then wakes with an
  // error. Any thread.
  Result<> dispatch(std::function<void()> task) {
    return main_thread_->run_and_wait(std::move(task));
  }

  // Hands an address to the desktop's default handler (xdg-open), without a
  // shell and without waiting for it.
  Result<> open_outside(const std::string& address) { return open_outside_impl(address); }
  // Shows a file in the desktop's file manager, selected.
  Result<> reveal_file(const std::string& path) { return reveal_file_impl(path); }

  // Checks a menu with the backend, which may refuse what it cannot show.
  Result<Menu> make_menu(Menu menu);
  // Installs `menu` (a menu of submenus) as the application's menu bar; the
  // one it replaces is released.
  Result<> set_app_menu(Menu menu);
  const Menu& app_menu() const { return app_menu_; }

  // Makes a status item. Fails when the id is taken.
  Result<StatusItem*> create_status_item(StatusItemSpec spec);
  // The status item with this id, if there is one.
  StatusItem* status_item(std::string_view id);

  // A menu item was activated: the menu handler runs with its id.
  void menu_activated(const std::string& id);
  // The backend's activation of an item of the application menu: reaches the
  // menu handler only when the installed menu has that item enabled.
  void on_app_menu_clicked(std::string_view id);

  template <class T>
  T& state() {
    return managed_state().template get<T>();
  }
  ManagedState& managed_state() { return *builder_.state(); }

  // For the backends.
  const Context& context() const { return context_; }
  const Builder& builder() const { return builder_; }
  const PermissionTables& permission_tables() const { return tables_; }
  const std::shared_ptr<MainThread>& main_thread() const { return main_thread_; }
  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  // Runs the builder's setup step.
  Result<> run_setup();
  // Hands a run event to the run-event handler.
  void deliver(const RunEvent& event);
  void set_run_event_handler(RunEventHandler handler) { on_run_event_ = std::move(handler); }

 protected:
  App(Builder builder, Context context, MainThread::Poster poster);

  // Makes the backend's window (and shows it).
  virtual Result<std::unique_ptr<Window>> create_window_impl(WindowSpec options) = 0;
  virtual void exit_impl(int code) = 0;
  // A backend may refuse a capability the framework's rules accepted.
  virtual Result<> add_capability_impl(const Capability&) { return {}; }
  virtual Result<> open_outside_impl(const std::string& address) = 0;
  virtual Result<> reveal_file_impl(const std::string& path) = 0;
  // A backend may refuse a menu it cannot show.
  virtual Result<> make_menu_impl(const Menu&) { return {}; }
  virtual Result<> set_app_menu_impl(const Menu& menu) = 0;
  virtual Result<std::unique_ptr<StatusItem>> create_status_item_impl(StatusItemSpec spec) = 0;

  // The backend's window is gone: it leaves the registry and its ownership
  // goes back to the backend, which destroys it when that is safe.
  std::unique_ptr<Window> forget_window(Window* window);
  // The event loop is leaving: waits in dispatch() fail from now on.
  void stop_main_thread() { main_thread_->stop(); }
  // Destroys every window still open (a backend's end, before its toolkit goes).
  void destroy_windows() { windows_.clear(); }
  // Destroys the status items (a backend's end, before its toolkit goes).
  void destroy_status_items() { status_items_.clear(); }

 private:
  Builder builder_;
  Context context_;
  PermissionTables tables_;
  std::shared_ptr<MainThread> main_thread_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<StatusItem>> status_items_;
  Menu app_menu_;
  RunEventHandler on_run_event_;
};

}  // namespace framework
