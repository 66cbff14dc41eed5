// Windows and their web views.
//
// A window is described by a WindowSpec and made with App::create_window. The
// window belongs to the framework and lives until it is closed (a close the
// options's close hook refuses leaves it alive); the Window* handed out stays
// valid until then. Every request and every hook runs on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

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

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // The address of the document in the main frame, once there is one.
  virtual std::optional<std::string> url() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> focus() = 0;
  virtual Result<> unminimize() = 0;
  // As if the user closed the window: the close hook decides.
  virtual Result<> close() = 0;
  virtual Result<> set_title(const std::string& title) = 0;
  virtual Result<> navigate(const std::string& url) = 0;
  // Runs a script in the main frame's document; its result is not awaited.
  virtual Result<> run_script(const std::string& script) = 0;
};

}  // namespace framework
