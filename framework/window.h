// Windows and their web views.
//
// A window is described by a WindowSpec and made with App::create_window. The
// window belongs to the framework and lives until it is closed (a close the
// options's close hook refuses leaves it alive); the Window* handed out stays
// valid until then. Every request and every hook runs on the main thread.
//
// The public requests are the same on every backend; a backend implements the
// protected *_impl operations and reports its toolkit's events through the
// on_* calls, which apply the hooks (or their defaults) given in WindowHooks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/page_bridge.h"

#include "framework/result.h"
#include "lib/url/url.h"

namespace framework {

class Window;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A download the web view is about to start: its address and the destination
// path it proposes (the hook may accept or refuse it, never change it).
struct DownloadRequested {
  std::string url;
  std::string destination;
};

// A download that has ended: the path written, if any, and whether it worked.
struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// Hooks of one window. An absent hook keeps the framework's default, given
// with each.
struct WindowHooks {
  // A navigation of the main frame to a new document, before it loads: true
  // lets it go ahead, false cancels it. Default: every navigation goes ahead.
  // Frames inside the page are not asked. An address that does not parse is
  // cancelled without asking.
  std::function<bool(Window&, const url::Url&)> navigation;

  // A page asked for a new window (a link with a new-window target, or
  // window.open). The web view never opens a window of its own: the hook
  // decides what happens instead. Default: nothing happens. An address that
  // does not parse is dropped without asking.
  std::function<void(Window&, const url::Url&)> new_window;

  // A new document started loading in the main frame: when it takes the old
  // document's place, before it finishes loading. A navigation that is
  // cancelled or becomes a download starts no document; same-document
  // navigations do not count.
  std::function<void(Window&)> page_load_started;

  // The document's title changed. Default: the window's title follows it.
  std::function<void(Window&, const std::string&)> title_changed;

  // Download events of this window's web view: for a DownloadRequested the
  // answer says whether the download may go ahead; for a DownloadFinished the
  // answer is not used. Default: every download is refused.
  std::function<bool(Window&, const DownloadEvent&)> download;

  // The user (or close()) asked to close the window: true lets it close and be
  // destroyed, false keeps it. Default: it closes.
  std::function<bool(Window&)> close_requested;
};

struct WindowSpec {
  std::string label;  // unique among the application's windows
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::string url;  // the first page
  // Runs at the start of every document loaded in the main frame, before the
  // page's own scripts. Empty: none.
  std::string init_script;
  WindowHooks hooks;
};

class App;

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return spec_.label; }
  const WindowSpec& spec() const { return spec_; }
  App& app() const { return app_; }

  // The address of the document in the main frame, once there is one.
  std::optional<std::string> url() const { return url_impl(); }

  Result<> show() { return show_impl(); }
  Result<> hide() { return hide_impl(); }
  Result<> focus() { return focus_impl(); }
  Result<> unminimize() { return unminimize_impl(); }
  // As if the user closed the window: the close hook decides.
  Result<> close() { return close_impl(); }
  Result<> set_title(const std::string& title) { return set_title_impl(title); }
  Result<> navigate(const std::string& url) { return navigate_impl(url); }
  // Runs a script in the main frame's document; its result is not awaited.
  Result<> run_script(const std::string& script) { return run_script_impl(script); }

  // Events of the backend's web view, with the hooks' rules and defaults.
  // Whether a main-frame navigation to `address` may go ahead.
  bool on_navigation(std::string_view address);
  void on_new_window(std::string_view address);
  // A new document took the old one's place in the main frame: the hook runs
  // and every document the bridge knew is gone.
  void on_page_load_started();
  void on_title_changed(const std::string& title);
  // For a DownloadRequested: whether the download may go ahead.
  bool on_download(const DownloadEvent& event);
  // Whether the window may close.
  bool on_close_requested();

  // The bridge of this window's documents.
  PageBridge& bridge() { return bridge_; }

 protected:
  Window(App& app, WindowSpec spec);

  virtual std::optional<std::string> url_impl() const = 0;
  virtual Result<> show_impl() = 0;
  virtual Result<> hide_impl() = 0;
  virtual Result<> focus_impl() = 0;
  virtual Result<> unminimize_impl() = 0;
  virtual Result<> close_impl() = 0;
  virtual Result<> set_title_impl(const std::string& title) = 0;
  virtual Result<> navigate_impl(const std::string& url) = 0;
  virtual Result<> run_script_impl(const std::string& script) = 0;

 private:
  App& app_;
  WindowSpec spec_;
  PageBridge bridge_;
};

}  // namespace framework
