// A recording stand-in for the framework, for unit tests of the application's
// decisions.
//
// Every request is appended to requests() as one line, in the order made:
//   "create main", "main: show", "main: navigate pelko-app://localhost/index.html",
//   "capability remote", "exit 0", ...
// Tests fire hooks and run events through the fake's own controls, and can
// make requests fail.
#pragma once

#include <map>
#include <memory>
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

  const WindowSpec& options() const { return options_; }
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  bool destroyed() const { return destroyed_; }
  const std::string& title() const { return title_; }
  // What the window shows; set by navigate() and by the test.
  void set_url(std::string url) { url_ = std::move(url); }

  // Hooks, fired as the real framework would (the default when absent).
  bool fire_navigation(std::string_view address);  // false: cancelled
  void fire_new_window(std::string_view address);
  void fire_page_load_started();
  void fire_title_changed(const std::string& title);
  bool fire_download(const DownloadEvent& event);
  // The user's close button.
  void fire_close_requested();

  // Window.
  const std::string& label() const override { return options_.label; }
  std::optional<std::string> url() const override { return url_; }
  Result<> show() override;
  Result<> hide() override;
  Result<> focus() override;
  Result<> unminimize() override;
  Result<> close() override;
  Result<> set_title(const std::string& title) override;
  Result<> navigate(const std::string& url) override;
  Result<> run_script(const std::string& script) override;

 private:
  Result<> record(std::string request);

  FakeApp& app_;
  WindowSpec options_;
  std::optional<std::string> url_;
  std::string title_;
  bool visible_ = true;
  bool minimized_ = false;
  bool destroyed_ = false;
};

// The reply a page got for a call made with FakeApp::call.
struct Reply {
  std::optional<std::string> error;  // nothing: resolved with null
  bool answered = false;
};

// A channel document whose deliveries a test reads back.
class FakeDocument : public ChannelSink {
 public:
  bool post(uint64_t id, std::string json) override;
  void go_away() { alive_ = false; }
  const std::vector<std::pair<uint64_t, std::string>>& delivered() const { return delivered_; }

 private:
  bool alive_ = true;
  std::vector<std::pair<uint64_t, std::string>> delivered_;
};

class FakeApp : public App {
 public:
  explicit FakeApp(Builder builder = {}, Context context = {});

  // Runs the builder's setup step.
  Result<> run_setup();
  // Calls a command as a page in `window_label`, in a frame at `frame_url`,
  // through the same permission check and handler as the real bridge.
  Reply call(std::string_view window_label, std::string_view frame_url, std::string_view command,
             std::string_view args_json = "{}",
             std::shared_ptr<ChannelSink> document = std::make_shared<FakeDocument>());

  const std::vector<std::string>& requests() const { return requests_; }
  void clear_requests() { requests_.clear(); }
  // Requests whose line starts with `prefix` fail from now on.
  void fail_requests(std::string prefix) { failing_.push_back(std::move(prefix)); }
  FakeWindow* fake_window(std::string_view label);
  const std::vector<Capability>& capabilities() const { return tables_.capabilities; }
  std::optional<int> exit_code() const { return exit_code_; }

  // App.
  Window* window(std::string_view label) override { return fake_window(label); }
  Result<Window*> create_window(WindowSpec options) override;
  Result<> add_capability(Capability capability) override;
  void exit(int code) override;
  ManagedState& managed_state() override { return *state_; }

 private:
  friend class FakeWindow;
  Result<> record(std::string request);

  Builder builder_;
  Context context_;
  std::shared_ptr<ManagedState> state_;
  PermissionTables tables_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::string> requests_;
  std::vector<std::string> failing_;
  std::optional<int> exit_code_;
};

}  // namespace framework::fake
