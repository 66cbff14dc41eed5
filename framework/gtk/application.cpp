#include "framework/gtk/application.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/gtk/client_scripts.h"
#include "framework/gtk/internal.h"

namespace framework::gtk {

// ---------------------------------------------------------------------------
// Document

Document::~Document() {
  answer_held("null");
}

bool Document::post(uint64_t id, std::string json) {
  std::lock_guard lock(mutex_);
  if (!alive_) return false;
  queue_.emplace_back(id, std::move(json));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Document::flush_now,
                    new std::shared_ptr<Document>(shared_from_this()),
                    [](gpointer p) { delete static_cast<std::shared_ptr<Document>*>(p); });
  }
  return true;
}

gboolean Document::flush_now(gpointer self) {
  (*static_cast<std::shared_ptr<Document>*>(self))->flush();
  return G_SOURCE_REMOVE;
}

void Document::poll(WebKitScriptMessageReply* reply, JSCContext* context) {
  // A document has one poll waiting at a time; an older one gets an empty batch.
  answer_held("[]");
  if (!alive()) {
    JSCValue* none = jsc_value_new_string(context, "null");
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }
  held_ = webkit_script_message_reply_ref(reply);
  held_context_ = JSC_CONTEXT(g_object_ref(context));
  flush();
}

void Document::flush() {
  std::deque<std::pair<uint64_t, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!held_ || queue_.empty()) return;
    batch.swap(queue_);
  }
  nlohmann::json list = nlohmann::json::array();
  for (auto& [id, json] : batch)
    list.push_back({id, std::move(json)});
  answer_held(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Document::end() {
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    queue_.clear();
  }
  answer_held("null");
}

bool Document::alive() {
  std::lock_guard lock(mutex_);
  return alive_;
}

void Document::answer_held(const std::string& text) {
  if (!held_) return;
  JSCValue* value = jsc_value_new_string(held_context_, text.c_str());
  webkit_script_message_reply_return_value(held_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(held_);
  g_object_unref(held_context_);
  held_ = nullptr;
  held_context_ = nullptr;
}

// ---------------------------------------------------------------------------
// Windows

namespace {

std::string reply_text(const std::optional<std::string>& error) {
  nlohmann::json reply;
  if (error) {
    reply = {{"ok", false}, {"error", *error}};
  } else {
    reply = {{"ok", true}, {"value", nullptr}};
  }
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The Downloads folder proposed for downloads: the XDG download directory when
// the user has one, else $HOME/Downloads; none without HOME.
std::optional<std::string> downloads_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return std::string(xdg);
  return std::string(home) + "/Downloads";
}

// The server's file name reduced to one safe path component.
std::string safe_file_name(const char* suggested) {
  std::string name;
  if (suggested) {
    gchar* base = g_path_get_basename(suggested);
    name = base;
    g_free(base);
  }
  std::string clean;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') continue;
    clean += static_cast<char>(c);
  }
  while (!clean.empty() && (clean.front() == '.' || clean.front() == ' '))
    clean.erase(0, 1);
  if (clean.empty()) clean = "download";
  return clean;
}

// folder/name, or "name (1).ext", "name (2).ext", ... when that exists.
std::string unused_path(const std::string& folder, const std::string& name) {
  std::string stem = name;
  std::string extension;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string path = folder + "/" + name;
  struct stat info;
  for (int n = 1; lstat(path.c_str(), &info) == 0; ++n) {
    path = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
  }
  return path;
}

}  // namespace

// Follows one download of a window's web view through its events.
struct DownloadWatch {
  GtkWin* window;
  std::string url;
  std::optional<std::string> destination;
  bool failed = false;

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    std::optional<std::string> folder = downloads_folder();
    std::string proposed = folder ? unused_path(*folder, safe_file_name(suggested)) : "";
    GtkWin* w = watch->window;
    bool allowed = w->options_.hooks.download &&
                   w->options_.hooks.download(*w, DownloadRequested{watch->url, proposed});
    if (allowed && !proposed.empty()) {
      watch->destination = proposed;
      webkit_download_set_allow_overwrite(download, FALSE);
      webkit_download_set_destination(download, proposed.c_str());
    } else {
      webkit_download_cancel(download);
    }
    return TRUE;
  }
  static void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadWatch*>(data)->failed = true;
  }
  static void on_finished(WebKitDownload* download, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    GtkWin* w = watch->window;
    std::optional<std::string> path;
    if (const char* written = webkit_download_get_destination(download)) path = written;
    if (w->options_.hooks.download) {
      w->options_.hooks.download(*w, DownloadFinished{watch->url, path, !watch->failed});
    }
  }
};

GtkWin::GtkWin(Application::Impl& app, WindowSpec options)
    : app_(app), options_(std::move(options)) {
  content_ = webkit_user_content_manager_new();
  if (!options_.init_script.empty()) {
    WebKitUserScript* init =
        webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, init);
    webkit_user_script_unref(init);
  }
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      kIsolatedClient, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, isolated);
  webkit_user_script_unref(isolated);
  WebKitUserScript* page =
      webkit_user_script_new(kPageClient, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, page);
  webkit_user_script_unref(page);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);

  // Our own reference: the view outlives its window's destruction until this
  // object is deleted and has disconnected from it.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr)));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  download_handler_ = g_signal_connect(webkit_web_view_get_network_session(view_),
                                       "download-started", G_CALLBACK(on_download_started), this);

  window_ = GTK_WINDOW(gtk_application_window_new(app_.gapp));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.size.width, options_.size.height);
  if (options_.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(window_), options_.min_size->width,
                                options_.min_size->height);
  }
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, options_.url.c_str());
  gtk_window_present(window_);
}

GtkWin::~GtkWin() {
  end_documents();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handler_disconnect(webkit_web_view_get_network_session(view_), download_handler_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
  }
  if (view_) g_object_unref(view_);
}

std::optional<std::string> GtkWin::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

Result<> GtkWin::show() {
  gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
  return {};
}

Result<> GtkWin::hide() {
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  return {};
}

Result<> GtkWin::focus() {
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<> GtkWin::unminimize() {
  gtk_window_unminimize(window_);
  return {};
}

Result<> GtkWin::close() {
  gtk_window_close(window_);
  return {};
}

Result<> GtkWin::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  return {};
}

Result<> GtkWin::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

Result<> GtkWin::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return {};
}

bool GtkWin::allowed(const char* address) {
  if (!options_.hooks.navigation) return true;
  auto parsed = url::Url::parse(address ? address : "");
  return parsed && options_.hooks.navigation(*this, *parsed);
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
  if (self->allowed(request ? webkit_uri_request_get_uri(request) : nullptr)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A load starts before its address is known here (the view's address still
// names the old document), and a load that is then refused or turns into a
// download starts no document. A new document starts when it replaces the old
// one: at the commit, long before the load finishes.
void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
#ifdef PELKO_INSPECTION
    ++self->page_loads_;
#endif
    if (self->options_.hooks.page_load_started) self->options_.hooks.page_load_started(*self);
    // A new document replaced the old one and all of its frames.
    self->end_documents();
#ifdef PELKO_INSPECTION
    self->watch_first_paint();
#endif
  }
}

#ifdef PELKO_INSPECTION
// Test builds note when the window first painted after its first document
// committed (the nearest WebKitGTK tells of a first paint), for the benchmarks.
void GtkWin::watch_first_paint() {
  if (first_paint_us_ || paint_handler_) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  if (!clock) return;
  paint_handler_ =
      g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
                         auto* self = static_cast<GtkWin*>(data);
                         self->first_paint_us_ = g_get_monotonic_time();
                         g_signal_handler_disconnect(c, self->paint_handler_);
                       }),
                       this);
}
#endif

// A main-frame load that fails before any response (mailto:, a scheme WebKit
// cannot load) never reaches the response check. When the navigation rule
// refuses its address it is cancelled like any other refused navigation: no
// error page takes the current document's place.
gboolean GtkWin::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                gpointer data) {
  return static_cast<GtkWin*>(data)->allowed(uri) ? FALSE : TRUE;
}

void GtkWin::on_title(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  const char* title = webkit_web_view_get_title(self->view_);
  std::string text = title ? title : "";
  if (self->options_.hooks.title_changed) {
    self->options_.hooks.title_changed(*self, text);
  } else {
    (void)self->set_title(text);
  }
}

GtkWidget* GtkWin::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && self->options_.hooks.new_window) {
    if (auto parsed = url::Url::parse(uri)) self->options_.hooks.new_window(*self, *parsed);
  }
  return nullptr;  // never a window of the web view's own
}

void GtkWin::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
  static_cast<GtkWin*>(data)->end_documents();
}

gboolean GtkWin::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  bool may_close =
      !self->options_.hooks.close_requested || self->options_.hooks.close_requested(*self);
  return may_close ? FALSE : TRUE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  self->window_ = nullptr;
  self->app_.forget(self);
}

void GtkWin::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWin*>(data);
  if (webkit_download_get_web_view(download) != self->view_) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  auto* watch = new DownloadWatch{self, request ? webkit_uri_request_get_uri(request) : "", {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadWatch::on_decide_destination),
                   watch);
  g_signal_connect(download, "failed", G_CALLBACK(DownloadWatch::on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(DownloadWatch::on_finished), watch);
  g_object_set_data_full(G_OBJECT(download), "pelko-download-watch", watch,
                         [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
}

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<GtkWin*>(data)->message(value, reply);
  return TRUE;
}

std::shared_ptr<Document> GtkWin::document(const std::string& name) {
  auto& slot = documents_[name];
  if (!slot) slot = std::make_shared<Document>();
  return slot;
}

void GtkWin::end_documents() {
  for (auto& [name, document] : documents_)
    document->end();
  // Ended documents stay known by name, so a late message of one of them
  // cannot bring it back.
  if (documents_.size() > 4096) documents_.clear();
  last_caller_.reset();
}

void GtkWin::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto answer = [&](const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  if (!jsc_value_is_string(value)) {
    answer(reply_text("malformed bridge message"));
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(raw, nullptr, false);
  g_free(raw);
  auto text = [&](const char* key) -> std::string {
    if (!message.is_object() || !message.contains(key) || !message[key].is_string()) return {};
    return message[key].get<std::string>();
  };
  std::string kind = text("kind");
  std::string name = text("doc");
  if (name.empty()) {
    answer(reply_text("malformed bridge message"));
    return;
  }
  std::shared_ptr<Document> doc = document(name);
  if (kind == "poll") {
    doc->poll(reply, context);
    return;
  }
  if (kind == "gone") {
    doc->end();
    answer("null");
    return;
  }
  if (kind != "invoke") {
    answer(reply_text("malformed bridge message"));
    return;
  }
  if (doc->alive()) last_caller_ = doc;
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  Invocation call(
      text("command"), text("args"), {options_.label, text("url")},
      [reply, context](std::optional<std::string> error) {
        JSCValue* v = jsc_value_new_string(context, reply_text(error).c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      },
      doc->alive() ? doc : nullptr);
  handle_call(app_, app_.tables, app_.context.assets.scheme, app_.builder.command_handler(), call);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// ---------------------------------------------------------------------------
// The application

Application::Impl::Impl(Builder b, Context c) : builder(std::move(b)), context(std::move(c)) {
  tables.permissions = context.permissions;
  tables.capabilities = context.capabilities;
}

Application::Impl::~Impl() {
  windows.clear();
  closed.clear();
  if (gapp) g_object_unref(gapp);
}

Window* Application::Impl::window(std::string_view label) {
  for (auto& w : windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Result<Window*> Application::Impl::create_window(WindowSpec options) {
  if (window(options.label)) {
    return Error{"a window with the label `" + options.label + "` already exists"};
  }
  windows.push_back(std::make_unique<GtkWin>(*this, std::move(options)));
  return static_cast<Window*>(windows.back().get());
}

Result<> Application::Impl::add_capability(Capability capability) {
  return tables.add(std::move(capability));
}

void Application::Impl::exit(int code) {
  exit_code = code;
  deliver({RunEvent::Kind::ExitRequested, {}});
  g_application_quit(G_APPLICATION(gapp));
}

void Application::Impl::forget(GtkWin* window) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() == window) {
      closed.push_back(std::move(*it));
      windows.erase(it);
      break;
    }
  }
  g_idle_add(
      [](gpointer data) {
        static_cast<Impl*>(data)->closed.clear();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Application::Impl::deliver(const RunEvent& event) {
  if (on_run_event) on_run_event(*this, event);
}

void Application::Impl::serve_asset(WebKitURISchemeRequest* request) {
  GError* error = nullptr;
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = context.assets.scheme + "://" + context.assets.host + "/";
  std::string path;
  if (uri.rfind(prefix, 0) == 0) {
    path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
  }
  const Asset* asset = nullptr;
  for (const Asset& a : context.assets.files) {
    if (a.path == path) asset = &a;
  }
  GBytes* bytes = nullptr;
  if (asset) {
    std::string resource = context.assets.resource_prefix + "/" + asset->path;
    bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) g_clear_error(&error);
  }
  if (!bytes) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Application::Impl::startup() {
  started = true;
  g_application_hold(G_APPLICATION(gapp));

  WebKitWebContext* web = webkit_web_context_get_default();
  if (!context.assets.scheme.empty()) {
    webkit_web_context_register_uri_scheme(
        web, context.assets.scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          static_cast<Impl*>(data)->serve_asset(request);
        },
        this, nullptr);
    // Secure and CORS-enabled, so that its pages are secure contexts and may
    // reach the hosted application's server.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, context.assets.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                context.assets.scheme.c_str());
  }
#ifdef PELKO_INSPECTION
  export_inspection(*this);
#endif
  if (builder.setup_step()) {
    Result<> r = builder.setup_step()(*this);
    if (!r) setup_error = r.failure();
  }
}

// ---------------------------------------------------------------------------

namespace {

void on_startup(GApplication*, gpointer data) {
  static_cast<Application::Impl*>(data)->startup();
}

void on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Application::Impl*>(data);
  // The first instance's own launch is its start, not a re-activation.
  if (!self->first_event_delivered) {
    self->first_event_delivered = true;
    self->deliver({RunEvent::Kind::Ready, {}});
    return;
  }
  self->deliver({RunEvent::Kind::Reopen, {}});
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* self = static_cast<Application::Impl*>(data);
  if (!self->first_event_delivered) {
    self->first_event_delivered = true;
    self->deliver({RunEvent::Kind::Ready, {}});
  }
  RunEvent event{RunEvent::Kind::Opened, {}};
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    event.urls.emplace_back(uri ? uri : "");
    g_free(uri);
  }
  self->deliver(event);
}

}  // namespace

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() = default;

Result<std::unique_ptr<Application>> Application::build(Builder builder, Context context, int argc,
                                                        char** argv) {
  auto impl = std::make_unique<Impl>(std::move(builder), std::move(context));
  impl->argc = argc;
  impl->argv = argv;
  impl->gapp =
      gtk_application_new(impl->context.config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  Impl* raw = impl.get();
  g_signal_connect(impl->gapp, "startup", G_CALLBACK(on_startup), raw);
  g_signal_connect(impl->gapp, "activate", G_CALLBACK(on_activate), raw);
  g_signal_connect(impl->gapp, "open", G_CALLBACK(on_open), raw);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->gapp), nullptr, &error)) {
    Error failure{std::string("the application could not register: ") + error->message};
    g_error_free(error);
    return failure;
  }
  if (impl->setup_error) return *impl->setup_error;
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

int Application::run(RunEventHandler on_run_event) {
  impl_->on_run_event = std::move(on_run_event);
  // GApplication reads the links from the command line; in a second launch it
  // forwards them (or a re-activation) to the first instance and returns.
  int status = g_application_run(G_APPLICATION(impl_->gapp), impl_->argc, impl_->argv);
  return impl_->started ? impl_->exit_code : status;
}

}  // namespace framework::gtk
