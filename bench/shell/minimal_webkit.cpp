// minimal_webkit URL [--serve DIR] [--base BASE]
//
// The floor this stack allows: the smallest GTK 4 + WebKitGTK program, one
// window with one web view on one page. It prints one JSON line once the
// page has loaded and painted: {"firstPaintUs": CLOCK_MONOTONIC microseconds of
// the first paint after the load committed}, then runs until it is stopped.
//
//   --serve DIR   serves the files of DIR at bench-local://localhost/NAME, a
//                 scheme of its own registered as pelko registers its own
//                 (secure, CORS-enabled), so that the local connection page
//                 can be loaded the way pelko loads it
//   --base BASE   gives every top-frame document window.__PELKO_BASE__ = BASE
//                 before its own scripts, as pelko's main window does
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kScheme = "bench-local";

gint64 first_paint = 0;
bool finished = false;
gulong paint_handler = 0;
std::string url, serve_dir, base;

void report() {
  if (first_paint && finished) {
    std::printf("{\"firstPaintUs\": %" G_GINT64_FORMAT "}\n", first_paint);
    std::fflush(stdout);
  }
}

void after_paint(GdkFrameClock* clock, gpointer) {
  first_paint = g_get_monotonic_time();
  g_signal_handler_disconnect(clock, paint_handler);
  report();
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_COMMITTED && !paint_handler) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (clock)
      paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
  } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
    finished = true;
    report();
  }
}

// A file of the served folder, by the address's path; nothing outside it.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path && std::strcmp(path, "/") != 0 ? path + 1 : "index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      !g_file_get_contents((serve_dir + "/" + name).c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0;
  webkit_uri_scheme_response_set_content_type(
      response, script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view;
  if (!base.empty()) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    gchar* quoted = g_strescape(base.c_str(), nullptr);
    gchar* source = g_strdup_printf("window.__PELKO_BASE__ = \"%s\";", quoted);
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
    g_free(quoted);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
  } else {
    view = webkit_web_view_new();
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--serve") && i + 1 < argc) {
      serve_dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--base") && i + 1 < argc) {
      base = argv[++i];
    } else if (url.empty() && argv[i][0] != '-') {
      url = argv[i];
    } else {
      url.clear();
      break;
    }
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: minimal_webkit URL [--serve DIR] [--base BASE]\n");
    return 2;
  }
  if (!serve_dir.empty()) {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
