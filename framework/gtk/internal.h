// The GTK implementation's own types, shared by application.cpp and the
// inspection interface of test builds. Not part of the framework's API.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/application.h"

namespace framework::gtk {

// One document (of one frame) that has talked to the bridge: the receiving end
// of its channels. post() may run on any thread; everything else runs on the
// main thread. Values wait in the queue until the document's long poll takes
// them.
class Document final : public ChannelSink, public std::enable_shared_from_this<Document> {
 public:
  ~Document() override;
  bool post(uint64_t id, std::string json) override;

  // The document's poll arrived: answer it now if values wait, else hold it.
  void poll(WebKitScriptMessageReply* reply, JSCContext* context);
  // The document is gone: later posts fail, waiting values are dropped.
  void end();
  bool alive();

 private:
  static gboolean flush_now(gpointer self);
  void flush();
  void answer_held(const std::string& text);

  std::mutex mutex_;
  bool alive_ = true;
  bool flush_scheduled_ = false;
  std::deque<std::pair<uint64_t, std::string>> queue_;
  // Main thread only.
  WebKitScriptMessageReply* held_ = nullptr;
  JSCContext* held_context_ = nullptr;
};

class GtkWin;

struct Application::Impl final : public App {
  Impl(Builder builder, Context context);
  ~Impl() override;

  // App.
  Window* window(std::string_view label) override;
  Result<Window*> create_window(WindowSpec options) override;
  Result<> add_capability(Capability capability) override;
  void exit(int code) override;
  ManagedState& managed_state() override { return *builder.state(); }

  void startup();
  void deliver(const RunEvent& event);
  void forget(GtkWin* window);
  void serve_asset(WebKitURISchemeRequest* request);

  Builder builder;
  Context context;
  PermissionTables tables;
  GtkApplication* gapp = nullptr;
  std::vector<std::unique_ptr<GtkWin>> windows;
  std::vector<std::unique_ptr<GtkWin>> closed;
  RunEventHandler on_run_event;
  std::optional<Error> setup_error;
  bool started = false;
  bool first_event_delivered = false;
  int exit_code = 0;
  int argc = 0;
  char** argv = nullptr;
};

class GtkWin final : public Window {
 public:
  GtkWin(Application::Impl& app, WindowSpec options);
  ~GtkWin() override;

  const std::string& label() const override { return options_.label; }
  std::optional<std::string> url() const override;
  Result<> show() override;
  Result<> hide() override;
  Result<> focus() override;
  Result<> unminimize() override;
  Result<> close() override;
  Result<> set_title(const std::string& title) override;
  Result<> navigate(const std::string& url) override;
  Result<> run_script(const std::string& script) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The document that called a command last, if any.
  std::shared_ptr<Document> last_caller() const { return last_caller_; }
#ifdef PELKO_INSPECTION
  // CLOCK_MONOTONIC microseconds of the first paint after the first commit; 0 before.
  int64_t first_paint_us() const {
    return first_paint_us_;
  }
  void watch_first_paint();
  // New documents the main frame has started (the page-load hook's events).
  int page_loads() const {
    return page_loads_;
  }
#endif

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_close_request(GtkWindow*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  static void on_download_started(WebKitNetworkSession*, WebKitDownload*, gpointer self);

  friend struct DownloadWatch;
  bool allowed(const char* address);
  void message(JSCValue* value, WebKitScriptMessageReply* reply);
  void end_documents();
  std::shared_ptr<Document> document(const std::string& name);

  Application::Impl& app_;
  WindowSpec options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  gulong download_handler_ = 0;
  std::map<std::string, std::shared_ptr<Document>> documents_;
  std::shared_ptr<Document> last_caller_;
#ifdef PELKO_INSPECTION
  int64_t first_paint_us_ = 0;
  gulong paint_handler_ = 0;
  int page_loads_ = 0;
#endif
};

#ifdef PELKO_INSPECTION
// Exports the inspection interface of test builds on the session bus.
void export_inspection(Application::Impl& app);
#endif

}  // namespace framework::gtk
