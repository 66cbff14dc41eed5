#include "framework/fake/fake_app.h"

#include <algorithm>

namespace framework::fake {

FakeWindow::FakeWindow(FakeApp& app, WindowSpec options)
    : app_(app), options_(std::move(options)), url_(options_.url), title_(options_.title) {}

Result<> FakeWindow::record(std::string request) {
  return app_.record(options_.label + ": " + std::move(request));
}

bool FakeWindow::fire_navigation(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return false;
  if (options_.hooks.navigation && !options_.hooks.navigation(*this, *parsed)) return false;
  return true;
}

void FakeWindow::fire_new_window(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (parsed && options_.hooks.new_window) options_.hooks.new_window(*this, *parsed);
}

void FakeWindow::fire_page_load_started() {
  if (options_.hooks.page_load_started) options_.hooks.page_load_started(*this);
}

void FakeWindow::fire_title_changed(const std::string& title) {
  if (options_.hooks.title_changed) {
    options_.hooks.title_changed(*this, title);
  } else {
    title_ = title;
  }
}

bool FakeWindow::fire_download(const DownloadEvent& event) {
  return options_.hooks.download && options_.hooks.download(*this, event);
}

void FakeWindow::fire_close_requested() {
  if (!options_.hooks.close_requested || options_.hooks.close_requested(*this)) destroyed_ = true;
}

Result<> FakeWindow::show() {
  auto r = record("show");
  if (r) visible_ = true;
  return r;
}

Result<> FakeWindow::hide() {
  auto r = record("hide");
  if (r) visible_ = false;
  return r;
}

Result<> FakeWindow::focus() {
  return record("focus");
}

Result<> FakeWindow::unminimize() {
  auto r = record("unminimize");
  if (r) minimized_ = false;
  return r;
}

Result<> FakeWindow::close() {
  auto r = record("close");
  if (r) fire_close_requested();
  return r;
}

Result<> FakeWindow::set_title(const std::string& title) {
  auto r = record("set_title " + title);
  if (r) title_ = title;
  return r;
}

Result<> FakeWindow::navigate(const std::string& url) {
  auto r = record("navigate " + url);
  if (r) url_ = url;
  return r;
}

Result<> FakeWindow::run_script(const std::string& script) {
  return record("run_script " + script);
}

bool FakeDocument::post(uint64_t id, std::string json) {
  if (!alive_) return false;
  delivered_.emplace_back(id, std::move(json));
  return true;
}

FakeApp::FakeApp(Builder builder, Context context)
    : builder_(std::move(builder)), context_(std::move(context)), state_(builder_.state()) {
  tables_.permissions = context_.permissions;
  tables_.capabilities = context_.capabilities;
}

Result<> FakeApp::record(std::string request) {
  bool fails = std::any_of(failing_.begin(), failing_.end(), [&](const std::string& prefix) {
    return request.compare(0, prefix.size(), prefix) == 0;
  });
  requests_.push_back(request);
  if (fails) return Error{"refused by the test: " + request};
  return {};
}

Result<> FakeApp::run_setup() {
  if (!builder_.setup_step()) return {};
  return builder_.setup_step()(*this);
}

Reply FakeApp::call(std::string_view window_label, std::string_view frame_url,
                    std::string_view command, std::string_view args_json,
                    std::shared_ptr<ChannelSink> document) {
  Reply reply;
  Invocation invocation(
      std::string(command), std::string(args_json),
      {std::string(window_label), std::string(frame_url)},
      [&reply](std::optional<std::string> error) {
        reply.answered = true;
        reply.error = std::move(error);
      },
      std::move(document));
  handle_call(*this, tables_, context_.assets.scheme, builder_.command_handler(), invocation);
  return reply;
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label && !w->destroyed()) return w.get();
  }
  return nullptr;
}

Result<Window*> FakeApp::create_window(WindowSpec options) {
  auto r = record("create " + options.label);
  if (!r) return r.failure();
  if (fake_window(options.label)) {
    return Error{"a window with the label `" + options.label + "` already exists"};
  }
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(options)));
  return static_cast<Window*>(windows_.back().get());
}

Result<> FakeApp::add_capability(Capability capability) {
  auto r = record("capability " + capability.identifier);
  if (!r) return r;
  return tables_.add(std::move(capability));
}

void FakeApp::exit(int code) {
  (void)record("exit " + std::to_string(code));
  exit_code_ = code;
}

}  // namespace framework::fake
