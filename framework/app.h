// The application: set-up, the handle every handler receives, and run events.
//
// An application is described by a Builder (managed state, the command
// handler, the menu-event handler, the one-time setup step) and a Context
// (configuration, the files served from inside the application, the
// permission tables). The real implementation builds and runs it on GTK 4 and
// WebKitGTK (framework/gtk/application.h); framework/fake records requests for
// unit tests.
//
// Threads: every handler, hook and request of this API runs on the main
// thread, except Channel::send (any thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/bridge.h"
#include "framework/permission.h"
#include "framework/result.h"
#include "framework/state.h"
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

// The handle every handler and hook receives.
class App {
 public:
  virtual ~App() = default;

  // The window with this label, if there is one.
  virtual Window* window(std::string_view label) = 0;
  // Makes and shows a window. Fails when the label is taken.
  virtual Result<Window*> create_window(WindowSpec options) = 0;

  // Adds a capability to the permission authority. Fails when its identifier
  // is taken or it grants a permission the application does not declare.
  virtual Result<> add_capability(Capability capability) = 0;

  // Leaves the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // Menus and the status item join this interface with their own work.

  template <class T>
  T& state() {
    return managed_state().template get<T>();
  }
  virtual ManagedState& managed_state() = 0;
};

// Handles a command that passed the permission check. Returns false for a
// name it does not know (the call is then refused like an unknown command).
using CommandHandler = std::function<bool(App&, Invocation&)>;
// Activation of a menu item, by id.
using MenuHandler = std::function<void(App&, const std::string& id)>;
// Runs once after the application is built, before the first event.
using SetupStep = std::function<Result<>(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

struct Config {
  std::string identifier;    // "app.pelko.desktop": also the single-instance name
  std::string product_name;  // "pelko"
  std::string version;
};

// Files served from inside the application under the asset scheme, at
// SCHEME://HOST/PATH; their bytes are embedded in the program (GResource) at
// RESOURCE_PREFIX/PATH.
struct Asset {
  std::string path;  // "index.html"
  std::string content_type;
};
struct Assets {
  std::string scheme;
  std::string host = "localhost";
  std::string resource_prefix;
  std::vector<Asset> files;
};

// What the application is built with. Building it touches no toolkit.
struct Context {
  Config config;
  Assets assets;
  std::vector<Permission> permissions;   // the application's own permission list
  std::vector<Capability> capabilities;  // declared in the configuration
};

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

}  // namespace framework
