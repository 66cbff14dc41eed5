// A recording stand-in for the framework's toolkit, for unit tests of the
// application's decisions and of the framework's own rules.
//
// Every request is appended to requests() as one line, in the order made:
//   "create main", "main: show", "main: navigate pelko-app://localhost/index.html",
//   "capability remote", "open_outside https://meet.example/", "reveal /home/u/a.pdf",
//   "exit 0", ...
// Tests fire the toolkit's events through the fake's own controls (which go
// through the framework's rules exactly as the real backend's do), send
// messages as a page's bridge client would, and can make requests fail.
//
// The thread that made the FakeApp is its main thread; tasks other threads
// queue for it (channel deliveries, dispatch) run when the test calls
// run_main_thread_tasks().
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace framework::fake {

class FakeApp;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeApp& app, WindowSpec options);

  const WindowSpec& options() const { return spec(); }
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  bool destroyed() const { return destroyed_; }
  const std::string& title() const { return title_; }
  // What the window shows; set by navigate() and by the test.
  void set_url(std::string url) { url_ = std::move(url); }

  // The toolkit's events, through the framework's rules.
  bool fire_navigation(std::string_view address) { return on_navigation(address); }
  void fire_new_window(std::string_view address) { on_new_window(address); }
  void fire_page_load_started() { on_page_load_started(); }
  void fire_title_changed(const std::string& title) { on_title_changed(title); }
  bool fire_download(const DownloadEvent& event) { return on_download(event); }
  // The user's close button.
  void fire_close_requested();

 protected:
  std::optional<std::string> url_impl() const override { return url_; }
  Result<> show_impl() override;
  Result<> hide_impl() override;
  Result<> focus_impl() override;
  Result<> unminimize_impl() override;
  Result<> close_impl() override;
  Result<> set_title_impl(const std::string& title) override;
  Result<> navigate_impl(const std::string& url) override;
  Result<> run_script_impl(const std::string& script) override;

 private:
  Result<> record(std::string request);

  FakeApp& fake_;
  std::optional<std::string> url_;
  std::string title_;
  bool visible_ = true;
  bool minimized_ = false;
  bool destroyed_ = false;
};

// A status item that records its requests ("menu-bar: title ...",
// "menu-bar: tooltip ...", "menu-bar: menu <describe(menu)>").
class FakeStatusItem : public StatusItem {
 public:
  FakeStatusItem(FakeApp& app, StatusItemSpec spec);

  // The user's click on a menu item, through the framework's rules.
  void fire_click(std::string_view id) { on_clicked(id); }

 protected:
  Result<> set_title_impl(const std::string& title) override;
  Result<> set_tooltip_impl(const std::string& tooltip) override;
  Result<> set_menu_impl(const Menu& menu) override;

 private:
  Result<> record(std::string request);
  FakeApp& fake_;
};

// The reply a page got for a call made with FakeApp::call.
struct Reply {
  std::optional<std::string> error;  // nothing: resolved with null
  bool answered = false;
};

// A reply of the bridge to one message of a page, as its client receives it.
struct PageAnswer {
  std::optional<std::string> text;  // nothing while unanswered
  bool released = false;            // dropped unanswered (its page was gone)
};

class FakeApp : public App {
 public:
  explicit FakeApp(Builder builder = {}, Context context = {});
  ~FakeApp() override;

  // Calls a command as a page in `window_label`, in a frame at `frame_url`,
  // through the window's bridge exactly as the page's client does (the window
  // is made, with default hooks, if there is none). `origin` is the origin of
  // the calling document as the engine would report it; by default the
  // frame's own ("pelko-app://localhost" for the local page).
  Reply call(std::string_view window_label, std::string_view frame_url, std::string_view command,
             std::string_view args_json = "{}", std::string_view doc = "doc-1",
             std::optional<std::string> origin = std::nullopt);

  // Sends one raw message of a page's bridge client to a window's bridge.
  // The answer is filled in when the bridge answers (at once, or later).
  std::shared_ptr<PageAnswer> page_message(std::string_view window_label, std::string_view header,
                                           std::string args = "");
  // A poll of the document `doc` in a window.
  std::shared_ptr<PageAnswer> poll(std::string_view window_label, std::string_view doc);

  // Runs the tasks other threads queued for the main thread; returns how many.
  size_t run_main_thread_tasks();

  const std::vector<std::string>& requests() const { return requests_; }
  void clear_requests() { requests_.clear(); }
  // Requests whose line starts with `prefix` fail from now on.
  void fail_requests(std::string prefix) { failing_.push_back(std::move(prefix)); }
  FakeWindow* fake_window(std::string_view label);
  FakeStatusItem* fake_status_item(std::string_view id);
  const std::vector<Capability>& capabilities() const { return permission_tables().capabilities; }
  std::optional<int> exit_code() const { return exit_code_; }

 protected:
  Result<std::unique_ptr<Window>> create_window_impl(WindowSpec options) override;
  void exit_impl(int code) override;
  Result<> add_capability_impl(const Capability& capability) override;
  Result<> open_outside_impl(const std::string& address) override;
  Result<> reveal_file_impl(const std::string& path) override;
  // "menu <describe(menu)>", "app_menu <describe(menu)>", "status_item <id> <tooltip>".
  Result<> make_menu_impl(const Menu& menu) override;
  Result<> set_app_menu_impl(const Menu& menu) override;
  Result<std::unique_ptr<StatusItem>> create_status_item_impl(StatusItemSpec spec) override;

 private:
  friend class FakeWindow;
  friend class FakeStatusItem;
  struct Tasks {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
  };
  FakeApp(Builder builder, Context context, std::shared_ptr<Tasks> tasks);
  Result<> record(std::string request);
  void destroyed(FakeWindow* window);

  std::shared_ptr<Tasks> tasks_;
  std::vector<std::unique_ptr<Window>> closed_;
  std::vector<std::string> requests_;
  std::vector<std::string> failing_;
  std::optional<int> exit_code_;
};

}  // namespace framework::fake
