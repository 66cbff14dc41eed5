// The GTK backend's own types, shared by its files (one per concern) and the
// inspection interface of test builds. Not part of the framework's API.
//
//   application.cpp       the application object, single instance, run events, quitting
//   window.cpp            windows and their web views
//   bridge_transport.cpp  the bridge's messages between the page client and the program
//   client_scripts.cpp    the bridge's page client
//   assets.cpp            the asset scheme
//   downloads.cpp         downloads of the web views
//   desktop.cpp           opening addresses outside and revealing files
//   menus.cpp             the application's menu bar (GMenu) and its actions
//   status_item.cpp       the status item (StatusNotifierItem) and its menu (dbusmenu)
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/application.h"
#include "framework/gtk/gobject.h"

namespace framework::gtk {

class GtkWin;

// One download of a window's web view, followed from its start to its end
// (downloads.cpp). The application owns it.
struct DownloadWatch {
  Application::Impl* app;
  // Kept so that the window is found by its view for as long as the download
  // runs, and no other view can take its address meanwhile.
  Owned<WebKitWebView> view;
  std::string url;
  bool failed = false;
  std::vector<Connection> signals;

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_failed(WebKitDownload*, GError*, gpointer data);
  static void on_finished(WebKitDownload* download, gpointer data);
};

struct Application::Impl final : public App {
  Impl(Builder builder, Context context);
  ~Impl() override;

  void startup();
  // The window of a web view, if it is still open.
  GtkWin* window_of(WebKitWebView* view);
  // A window closed: forget it now, free (and destroy) it once the current
  // signal emission is over.
  void destroyed(GtkWin* window);

  // The application's web-process extension, if it has one.
  void load_web_process_extension();
  // assets.cpp
  void register_asset_scheme();
  void serve_asset(WebKitURISchemeRequest* request);
  // downloads.cpp
  void watch_downloads();
  void download_started(WebKitDownload* download);
  void download_done(WebKitDownload* download);
  // menus.cpp: the actions of the standard menu items and of the application's own.
  void add_menu_actions();

  Owned<GtkApplication> gapp;
  std::vector<Connection> app_signals;
  std::vector<std::unique_ptr<Window>> closed;
  // The idle that frees the closed windows, while one is due.
  guint free_closed_source = 0;
  // Quits on SIGTERM.
  guint terminate_source = 0;
  std::map<WebKitDownload*, std::unique_ptr<DownloadWatch>> downloads;
  Connection download_started_signal;
  // What the asset scheme's handler reaches; the web context keeps it for
  // ever, so it outlives this object and is cleared when this object goes.
  struct SchemeTarget {
    Impl* app = nullptr;
  };
  SchemeTarget* scheme_target = nullptr;
  // status_item.cpp: the bus has room for one status item.
  bool status_item_made = false;
  // How many menus set_app_menu_impl installed (the inspection interface shows it).
  unsigned app_menus_installed = 0;
  std::optional<Error> setup_error;
  bool started = false;
  bool first_event_delivered = false;
  int exit_code = 0;
  int argc = 0;
  char** argv = nullptr;
#ifdef PELKO_INSPECTION
  // Calls of the inspection's own command, held until the test releases them.
  std::shared_ptr<std::vector<DeferredReply>> held_calls =
      std::make_shared<std::vector<DeferredReply>>();
#endif

 protected:
  Result<std::unique_ptr<Window>> create_window_impl(WindowSpec options) override;
  void exit_impl(int code) override;
  Result<> open_outside_impl(const std::string& address) override;
  Result<> reveal_file_impl(const std::string& path) override;
  Result<> make_menu_impl(const Menu& menu) override;
  Result<> set_app_menu_impl(const Menu& menu) override;
  Result<std::unique_ptr<StatusItem>> create_status_item_impl(StatusItemSpec spec) override;

 private:
  friend class Application;
};

class GtkWin final : public Window {
 public:
  GtkWin(Application::Impl& app, WindowSpec options);
  ~GtkWin() override;

  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
#ifdef PELKO_INSPECTION
  // CLOCK_MONOTONIC microseconds of the first paint after the first commit; 0 before.
  int64_t first_paint_us() const {
    return first_paint_us_;
  }
  // New documents the main frame has started (the page-load hook's events).
  int page_loads() const {
    return page_loads_;
  }
#endif

  // bridge_transport.cpp: one user message from the view's web process;
  // false for one that is not the bridge client's.
  bool message(WebKitUserMessage* message);

 protected:
  std::optional<std::string> url_impl() const override;
  Result<> show_impl() override;
  Result<> hide_impl() override;
  Result<> focus_impl() override;
  Result<> unminimize_impl() override;
  Result<> close_impl() override;
  Result<> set_title_impl(const std::string& title) override;
  Result<> navigate_impl(const std::string& url) override;
  Result<> run_script_impl(const std::string& script) override;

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
  static gboolean on_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
#ifdef PELKO_INSPECTION
  void watch_first_paint();
#endif

  Application::Impl& gtk_app_;
  Owned<WebKitUserContentManager> content_;
  Owned<WebKitWebView> view_;
  Owned<GtkWindow> window_;
  // Last, so that they are disconnected first.
  std::vector<Connection> signals_;
#ifdef PELKO_INSPECTION
  int64_t first_paint_us_ = 0;
  Connection paint_signal_;
  int page_loads_ = 0;
#endif
};

// menus.cpp: the key name GTK and dbusmenu use for an accelerator's key.
std::string key_name(const std::string& key);

#ifdef PELKO_INSPECTION
// Exports the inspection interface of test builds on the session bus.
void export_inspection(Application::Impl& app);
// Adds the inspection's own command, "pelko_inspection_hold", whose calls are
// answered only when a test releases them (ReleaseHeld), so that tests can
// end a window while one of its calls is still open.
void add_inspection_command(Builder& builder, Context& context,
                            std::shared_ptr<std::vector<DeferredReply>> held);
#endif

}  // namespace framework::gtk
