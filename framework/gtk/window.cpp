// Windows and their web views.
#include "framework/gtk/client_scripts.h"
#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

Owned<WebKitUserScript> user_script(const char* source, WebKitUserContentInjectedFrames frames,
                                    const char* world = nullptr) {
  if (world) {
    return Owned<WebKitUserScript>(webkit_user_script_new_for_world(
        source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
  }
  return Owned<WebKitUserScript>(webkit_user_script_new(
      source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

}  // namespace

GtkWin::GtkWin(Application::Impl& app, WindowSpec options)
    : Window(app, std::move(options)), gtk_app_(app) {
  content_ = adopt(webkit_user_content_manager_new());
  if (!spec().init_script.empty()) {
    webkit_user_content_manager_add_script(
        content_.get(),
        user_script(spec().init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME).get());
  }
  webkit_user_content_manager_add_script(
      content_.get(),
      user_script(kIsolatedClient, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kBridgeWorld).get());
  webkit_user_content_manager_add_script(
      content_.get(), user_script(kPageClient, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES).get());

  // Our own reference: the view outlives its window's destruction until this
  // object is deleted and has disconnected from it.
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_.get(), nullptr))));
  WebKitWebView* view = view_.get();
  // No back/forward cache: a page returned to through history is loaded anew,
  // a new document to the bridge like any other, never one it already ended.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
  signals_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  signals_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
  signals_.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), this);
  signals_.emplace_back(view, "notify::title", G_CALLBACK(on_title), this);
  signals_.emplace_back(view, "create", G_CALLBACK(on_create), this);
  signals_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        this);
  signals_.emplace_back(view, "user-message-received", G_CALLBACK(on_message), this);

  window_ = share(GTK_WINDOW(gtk_application_window_new(gtk_app_.gapp.get())));
  GtkWindow* window = window_.get();
  // The application's menu bar is part of every pelko window (GTK 4 leaves it
  // hidden unless asked), unless the desktop shell shows it itself.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(window, spec().title.c_str());
  gtk_window_set_default_size(window, spec().size.width, spec().size.height);
  if (spec().min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(window), spec().min_size->width,
                                spec().min_size->height);
  }
  gtk_window_set_child(window, GTK_WIDGET(view));
  signals_.emplace_back(window, "close-request", G_CALLBACK(on_close_request), this);

  webkit_web_view_load_uri(view, spec().url.c_str());
  gtk_window_present(window);
}

GtkWin::~GtkWin() {
  // Every document's polls and open replies are answered or released while
  // the view still exists; then no handler of ours can run again.
  bridge().end_documents();
  signals_.clear();
#ifdef PELKO_INSPECTION
  paint_signal_.disconnect();
#endif
  gtk_window_destroy(window_.get());
}

std::optional<std::string> GtkWin::url_impl() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

Result<> GtkWin::show_impl() {
  gtk_widget_set_visible(GTK_WIDGET(window_.get()), TRUE);
  return {};
}

Result<> GtkWin::hide_impl() {
  gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE);
  return {};
}

Result<> GtkWin::focus_impl() {
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  return {};
}

Result<> GtkWin::unminimize_impl() {
  gtk_window_unminimize(window_.get());
  return {};
}

Result<> GtkWin::close_impl() {
  gtk_window_close(window_.get());
  return {};
}

Result<> GtkWin::set_title_impl(const std::string& title) {
  gtk_window_set_title(window_.get(), title.c_str());
  return {};
}

Result<> GtkWin::navigate_impl(const std::string& url) {
  webkit_web_view_load_uri(view_.get(), url.c_str());
  return {};
}

Result<> GtkWin::run_script_impl(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

// WebKitGTK asks its navigation policy for every frame without saying which
// frame navigates, and the view's address changes only when a load commits.
// The main frame's navigations are therefore judged at their response, which
// says whether it is the main frame's document and for which address (after
// any redirect): a refused one is ignored before anything of it is shown.
gboolean GtkWin::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self->on_navigation(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A load starts before its address is known here (the view's address still
// names the old document), and a load that is then refused or turns into a
// download starts no document. A new document starts when it replaces the old
// one: at the commit, long before the load finishes.
void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
#ifdef PELKO_INSPECTION
  ++self->page_loads_;
#endif
  // The hook runs, and the new document replaced the old one and all of its frames.
  self->on_page_load_started();
#ifdef PELKO_INSPECTION
  self->watch_first_paint();
#endif
}

#ifdef PELKO_INSPECTION
// Test builds note when the window first painted after its first document
// committed (the nearest WebKitGTK tells of a first paint), for the benchmarks.
void GtkWin::watch_first_paint() {
  if (first_paint_us_) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_.get()));
  if (!clock) return;
  paint_signal_ = Connection(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                               auto* self = static_cast<GtkWin*>(data);
                               if (!self->first_paint_us_)
                                 self->first_paint_us_ = g_get_monotonic_time();
                             }),
                             this);
}
#endif

// A main-frame load that fails before any response (mailto:, a scheme WebKit
// cannot load) never reaches the response check. When the navigation rule
// refuses its address it is cancelled like any other refused navigation: no
// error page takes the current document's place. Neither does one for an
// address of the asset scheme that the application does not serve: the
// address is the page's to choose, and WebKit's error page is a document of
// its own in this window.
gboolean GtkWin::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  const std::string& asset_scheme = self->gtk_app_.context().assets.scheme;
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;  // lower case
  if (scheme && !asset_scheme.empty() && asset_scheme == scheme) return TRUE;
  return self->on_navigation(uri ? uri : "") ? FALSE : TRUE;
}

void GtkWin::on_title(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  const char* title = webkit_web_view_get_title(self->view_.get());
  self->on_title_changed(title ? title : "");
}

GtkWidget* GtkWin::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri) self->on_new_window(uri);
  return nullptr;  // never a window of the web view's own
}

void GtkWin::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
  static_cast<GtkWin*>(data)->bridge().end_documents();
}

// A close the hook allows ends the window here rather than in GTK's own
// handler: our references keep the toolkit's window from being disposed (and
// from emitting "destroy") for as long as this object lives, so the window
// leaves the application now and is destroyed with this object.
gboolean GtkWin::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  if (self->on_close_requested()) self->gtk_app_.destroyed(self);
  return TRUE;
}

gboolean GtkWin::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  return static_cast<GtkWin*>(data)->message(message) ? TRUE : FALSE;
}

}  // namespace framework::gtk
