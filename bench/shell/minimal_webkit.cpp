// minimal_webkit FILE_URL
//
// The floor this stack allows: the smallest GTK 4 + WebKitGTK program, one
// window with one web view on one local file. It prints one JSON line once the
// page has loaded and painted: {"firstPaintUs": CLOCK_MONOTONIC microseconds of
// the first paint after the load committed}, then runs until it is stopped.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

gint64 first_paint = 0;
bool finished = false;
gulong paint_handler = 0;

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

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_COMMITTED && !paint_handler) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (clock)
      paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
  } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
    finished = true;
    report();
  }
  (void)view;
}

void activate(GtkApplication* app, gpointer url) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(url));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_webkit FILE_URL\n");
    return 2;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
