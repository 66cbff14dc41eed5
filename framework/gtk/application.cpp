// The application object: single instance, run events, windows' ownership
// and quitting.
#include "framework/gtk/application.h"

#include <glib-unix.h>
#include <signal.h>

#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

// Tasks of other threads run on the main loop, in the order queued.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

Application::Impl::Impl(Builder b, Context c)
    : App(std::move(b), std::move(c), post_to_main_loop) {}

Application::Impl::~Impl() {
  stop_main_thread();
  destroy_status_items();
  download_started_signal.disconnect();
  downloads.clear();
  destroy_windows();
  if (free_closed_source) g_source_remove(free_closed_source);
  if (terminate_source) g_source_remove(terminate_source);
  closed.clear();
  if (scheme_target) scheme_target->app = nullptr;
  app_signals.clear();
  gapp.reset();
}

GtkWin* Application::Impl::window_of(WebKitWebView* view) {
  for (const auto& w : windows()) {
    auto* gtk_window = static_cast<GtkWin*>(w.get());
    if (gtk_window->view() == view) return gtk_window;
  }
  return nullptr;
}

Result<std::unique_ptr<Window>> Application::Impl::create_window_impl(WindowSpec options) {
  return std::unique_ptr<Window>(std::make_unique<GtkWin>(*this, std::move(options)));
}

void Application::Impl::exit_impl(int code) {
  exit_code = code;
  g_application_quit(G_APPLICATION(gapp.get()));
}

void Application::Impl::destroyed(GtkWin* window) {
  std::unique_ptr<Window> owned = forget_window(window);
  if (!owned) return;
  closed.push_back(std::move(owned));
  // The window is inside its own close request: free it afterwards.
  if (free_closed_source) return;
  free_closed_source = g_idle_add(
      [](gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->free_closed_source = 0;
        self->closed.clear();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Set before any web view exists: WebKit 2.50 hands the extension only to web
// processes started after this (setting it from "initialize-web-process-extensions"
// misses the first one).
void Application::Impl::load_web_process_extension() {
  const WebProcessExtension& extension = context().web_process_extension;
  if (extension.directory.empty()) return;
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_set_web_process_extensions_directory(web, extension.directory.c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      web, g_variant_new_string(extension.data.c_str()));
}

void Application::Impl::startup() {
  started = true;
  g_application_hold(G_APPLICATION(gapp.get()));
  load_web_process_extension();
  register_asset_scheme();
  watch_downloads();
  add_menu_actions();
  // The session ending (or anyone) asking the process to terminate quits as
  // the quit items do, so that everything is torn down in order.
  terminate_source = g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->terminate_source = 0;
        self->exit(0);
        return G_SOURCE_REMOVE;
      },
      this);
#ifdef PELKO_INSPECTION
  export_inspection(*this);
#endif
  if (Result<> r = run_setup(); !r) setup_error = r.failure();
}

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
    Owned<gchar> uri(g_file_get_uri(files[i]));
    event.urls.emplace_back(uri ? uri.get() : "");
  }
  self->deliver(event);
}

}  // namespace

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() = default;

Result<std::unique_ptr<Application>> Application::build(Builder builder, Context context, int argc,
                                                        char** argv) {
#ifdef PELKO_INSPECTION
  auto held = std::make_shared<std::vector<DeferredReply>>();
  add_inspection_command(builder, context, held);
#endif
  auto impl = std::make_unique<Impl>(std::move(builder), std::move(context));
#ifdef PELKO_INSPECTION
  impl->held_calls = held;
#endif
  impl->argc = argc;
  impl->argv = argv;
  impl->gapp = adopt(
      gtk_application_new(impl->context().config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
  Impl* raw = impl.get();
  impl->app_signals.emplace_back(impl->gapp.get(), "startup", G_CALLBACK(on_startup), raw);
  impl->app_signals.emplace_back(impl->gapp.get(), "activate", G_CALLBACK(on_activate), raw);
  impl->app_signals.emplace_back(impl->gapp.get(), "open", G_CALLBACK(on_open), raw);

  GError* raw_error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->gapp.get()), nullptr, &raw_error)) {
    Owned<GError> error(raw_error);
    return Error{std::string("the application could not register: ") + error->message};
  }
  if (impl->setup_error) return *impl->setup_error;
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

int Application::run(RunEventHandler on_run_event) {
  impl_->set_run_event_handler(std::move(on_run_event));
  // GApplication reads the links from the command line; in a second launch it
  // forwards them (or a re-activation) to the first instance and returns.
  int status = g_application_run(G_APPLICATION(impl_->gapp.get()), impl_->argc, impl_->argv);
  impl_->stop_main_thread();
  return impl_->started ? impl_->exit_code : status;
}

}  // namespace framework::gtk
