/*
 * Fakes the application, its windows and its status items for tests. Each platform request is
 * recorded as text in one list; it fails when it starts with a prefix in failing_, and otherwise
 * updates the fake's state. Main-thread tasks wait in a shared Tasks queue and run only from
 * run_main_thread_tasks. Page messages are built as JSON headers (invoke or poll) and given to a
 * window's bridge, with a RecordedReply capturing the bridge's answer; call turns that answer into
 * a Reply.
 */
#include "framework/fake/fake_app.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/json/writer.h"

namespace framework::fake {

FakeWindow::FakeWindow(FakeApp& app, WindowSpec options)
    : Window(app, std::move(options)), fake_(app), url_(spec().url), title_(spec().title) {}

// Prefixes the window label, so failing_ prefixes can target a single window.
Result<> FakeWindow::record(std::string request) {
  return fake_.record(label() + ": " + std::move(request));
}

// Only an accepted close request destroys the window and hands it to the app; later requests do
// nothing.
void FakeWindow::fire_close_requested() {
  if (destroyed_ || !on_close_requested()) return;
  destroyed_ = true;
  fake_.destroyed(this);
}

Result<> FakeWindow::show_impl() {
  auto r = record("show");
  // State changes only when the request is not refused, so a failing request leaves the window as
  // it was.
  if (r) visible_ = true;
  return r;
}

Result<> FakeWindow::hide_impl() {
  auto r = record("hide");
  if (r) visible_ = false;
  return r;
}

Result<> FakeWindow::focus_impl() {
  return record("focus");
}

Result<> FakeWindow::unminimize_impl() {
  auto r = record("unminimize");
  if (r) minimized_ = false;
  return r;
}

Result<> FakeWindow::close_impl() {
  auto r = record("close");
  // A recorded close goes through fire_close_requested, so on_close_requested can still keep the
  // window open.
  if (r) fire_close_requested();
  return r;
}

Result<> FakeWindow::set_title_impl(const std::string& title) {
  auto r = record("set_title " + title);
  if (r) title_ = title;
  return r;
}

Result<> FakeWindow::navigate_impl(const std::string& url) {
  auto r = record("navigate " + url);
  if (r) url_ = url;
  return r;
}

Result<> FakeWindow::run_script_impl(const std::string& script) {
  return record("run_script " + script);
}

namespace {

// Fills a PageAnswer when the bridge answers; marks it released when the
// bridge drops the reply unanswered.
class RecordedReply : public PageReply {
 public:
  explicit RecordedReply(std::shared_ptr<PageAnswer> answer) : answer_(std::move(answer)) {}
  ~RecordedReply() override {
    // No text at destruction means the bridge dropped the reply unanswered.
    if (!answer_->text) answer_->released = true;
  }
  void send(std::string text) override { answer_->text = std::move(text); }

 private:
  std::shared_ptr<PageAnswer> answer_;
};

std::string origin_of(std::string_view frame_url, std::string_view asset_scheme) {
  auto frame = url::Url::parse(frame_url);
  if (!frame) return "null";
  if (!asset_scheme.empty() && frame->scheme() == asset_scheme) {
    return frame->scheme() + "://" + frame->host();
  }
  return frame->origin().serialize();
}

}  // namespace

FakeApp::FakeApp(Builder builder, Context context)
    : FakeApp(std::move(builder), std::move(context), std::make_shared<Tasks>()) {}

FakeApp::FakeApp(Builder builder, Context context, std::shared_ptr<Tasks> tasks)
    : App(std::move(builder), std::move(context),
          [tasks](std::function<void()> task) {
            std::lock_guard lock(tasks->mutex);
            tasks->queue.push_back(std::move(task));
          }),
      tasks_(std::move(tasks)) {}

FakeApp::~FakeApp() {
  // Teardown order: main thread, then status items, then windows, and last the windows kept in
  // closed_.
  stop_main_thread();
  destroy_status_items();
  destroy_windows();
  closed_.clear();
}

Result<> FakeApp::record(std::string request) {
  bool fails = std::any_of(failing_.begin(), failing_.end(), [&](const std::string& prefix) {
    return request.compare(0, prefix.size(), prefix) == 0;
  });
  // A refused request is still recorded, so tests can see it.
  requests_.push_back(request);
  if (fails) return Error{"refused by the test: " + request};
  return {};
}

void FakeApp::destroyed(FakeWindow* window) {
  // Keeping the window in closed_ keeps pointers to it valid until the app is destroyed.
  if (auto owned = forget_window(window)) closed_.push_back(std::move(owned));
}

size_t FakeApp::run_main_thread_tasks() {
  size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_->mutex);
      if (tasks_->queue.empty()) return ran;
      task = std::move(tasks_->queue.front());
      tasks_->queue.pop_front();
    }
    task();
    ++ran;
  }
}

std::shared_ptr<PageAnswer> FakeApp::page_message(std::string_view window_label,
                                                  std::string_view header, std::string args) {
  auto answer = std::make_shared<PageAnswer>();
  Window* target = window(window_label);
  if (!target) {
    // A page needs a window to call from; tests that do not care about the
    // window get one that is not part of the application's windows.
    for (auto& w : closed_) {
      // Reuses a detached, undestroyed window with the label, so repeated calls from one label
      // reach the same bridge.
      if (w->label() == window_label && !static_cast<FakeWindow*>(w.get())->destroyed())
        target = w.get();
    }
    if (!target) {
      WindowSpec spec;
      spec.label = std::string(window_label);
      closed_.push_back(std::make_unique<FakeWindow>(*this, std::move(spec)));
      target = closed_.back().get();
    }
  }
  // The reader moves args out of this frame when the bridge asks for it.
  target->bridge().receive(
      header, [&args]() -> std::optional<std::string> { return std::move(args); },
      std::make_unique<RecordedReply>(answer));
  return answer;
}

std::shared_ptr<PageAnswer> FakeApp::poll(std::string_view window_label, std::string_view doc) {
  // A poll carries no frame address and an opaque origin.
  nlohmann::json header = {{"kind", "poll"}, {"doc", doc}, {"url", ""}, {"origin", "null"}};
  return page_message(window_label, json::write(header));
}

Reply FakeApp::call(std::string_view window_label, std::string_view frame_url,
                    std::string_view command, std::string_view args_json, std::string_view doc,
                    std::optional<std::string> origin) {
  nlohmann::json header = {
      {"kind", "invoke"},
      {"doc", doc},
      {"url", frame_url},
      {"origin", origin ? *origin : origin_of(frame_url, context().assets.scheme)},
      {"command", command}};
  auto answer = page_message(window_label, json::write(header), std::string(args_json));
  Reply reply;
  // Without text the bridge has not answered (deferred or dropped), so answered stays false.
  if (!answer->text) return reply;
  reply.answered = true;
  // Parses without throwing; only an object whose ok is false or missing counts as an error, with
  // error text defaulting to empty.
  nlohmann::json text = nlohmann::json::parse(*answer->text, nullptr, false);
  if (text.is_object() && text.value("ok", false) == false) {
    reply.error = text.value("error", std::string());
  }
  return reply;
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
  // Every window of the fake app is made by create_window_impl as a FakeWindow.
  return static_cast<FakeWindow*>(window(label));
}

Result<std::unique_ptr<Window>> FakeApp::create_window_impl(WindowSpec options) {
  auto r = record("create " + options.label);
  // A refused create returns its failure and makes no window.
  if (!r) return r.failure();
  return std::unique_ptr<Window>(std::make_unique<FakeWindow>(*this, std::move(options)));
}

Result<> FakeApp::add_capability_impl(const Capability& capability) {
  return record("capability " + capability.identifier);
}

void FakeApp::exit_impl(int code) {
  (void)record("exit " + std::to_string(code));
  exit_code_ = code;
}

Result<> FakeApp::open_outside_impl(const std::string& address) {
  return record("open_outside " + address);
}

Result<> FakeApp::reveal_file_impl(const std::string& path) {
  return record("reveal " + path);
}

FakeStatusItem::FakeStatusItem(FakeApp& app, StatusItemSpec spec)
    : StatusItem(app, std::move(spec)), fake_(app) {}

Result<> FakeStatusItem::record(std::string request) {
  return fake_.record(id() + ": " + std::move(request));
}

Result<> FakeStatusItem::set_title_impl(const std::string& title) {
  return record("title " + title);
}

Result<> FakeStatusItem::set_tooltip_impl(const std::string& tooltip) {
  return record("tooltip " + tooltip);
}

Result<> FakeStatusItem::set_menu_impl(const Menu& menu) {
  return record("menu " + describe(menu));
}

FakeStatusItem* FakeApp::fake_status_item(std::string_view id) {
  return static_cast<FakeStatusItem*>(status_item(id));
}

Result<> FakeApp::make_menu_impl(const Menu& menu) {
  return record("menu " + describe(menu));
}

Result<> FakeApp::set_app_menu_impl(const Menu& menu) {
  return record("app_menu " + describe(menu));
}

Result<std::unique_ptr<StatusItem>> FakeApp::create_status_item_impl(StatusItemSpec spec) {
  auto r = record("status_item " + spec.id + " " + spec.tooltip);
  if (!r) return r.failure();
  return std::unique_ptr<StatusItem>(std::make_unique<FakeStatusItem>(*this, std::move(spec)));
}

}  // namespace framework::fake
