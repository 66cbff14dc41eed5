// webkit_smoke URL EXPECTED_TITLE [RRGGBB]
//
// The smallest GTK 4 + WebKitGTK program: one window, one web view on URL. It waits until the
// page's document title equals EXPECTED_TITLE (pages may set it from script after loading)
// and, when a colour is given, until the web view as GTK draws it shows that colour near its
// bottom left corner (the page's background); then it prints the title and exits 0. It
// exits 1 when the load fails, the web process dies, or 30 seconds pass. Run under
// tests/harness/with-display, it shows that the harness gives WebKit what it needs to run
// and draw here; if pelko's own whole-program tests fail while this one passes, the fault is
// in pelko, not in the machine.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Smoke {
  std::string expected;
  std::optional<uint32_t> colour;  // 0xRRGGBB
  int status = 1;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  std::string last_seen;
};

void finish(Smoke* smoke, int status, const char* what) {
  smoke->status = status;
  std::fprintf(status == 0 ? stdout : stderr, "webkit_smoke: %s\n", what);
  std::fflush(nullptr);
  if (smoke->window) {
    gtk_window_destroy(GTK_WINDOW(smoke->window));
    smoke->window = nullptr;
  }
}

// The colour of one pixel near the bottom left of the web view, as GTK renders the widget.
std::optional<uint32_t> corner_colour(GtkWidget* view) {
  int width = gtk_widget_get_width(view), height = gtk_widget_get_height(view);
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(view));
  if (width < 16 || height < 16 || !renderer) return std::nullopt;
  GdkPaintable* paintable = gtk_widget_paintable_new(view);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return std::nullopt;
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
  gsk_render_node_unref(node);
  const int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
  std::vector<guchar> pixels(size_t(tw) * th * 4);
  gdk_texture_download(texture, pixels.data(), size_t(tw) * 4);  // Cairo ARGB32, native order
  g_object_unref(texture);
  uint32_t argb;
  std::memcpy(&argb, &pixels[(size_t(th - 8) * tw + 8) * 4], 4);
  return argb & 0xFFFFFF;
}

gboolean check_colour(gpointer data) {
  auto* smoke = static_cast<Smoke*>(data);
  if (!smoke->window) return G_SOURCE_REMOVE;
  auto seen = corner_colour(smoke->view);
  char text[16];
  std::snprintf(text, sizeof text, "%06x", seen ? *seen : 0u);
  smoke->last_seen = seen ? text : "nothing";
  if (seen && *seen == *smoke->colour) {
    finish(smoke, 0, webkit_web_view_get_title(WEBKIT_WEB_VIEW(smoke->view)));
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* smoke = static_cast<Smoke*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (!smoke->window || !title || smoke->expected != title) return;
  if (smoke->colour) {
    g_timeout_add(100, check_colour, smoke);
  } else {
    finish(smoke, 0, title);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  std::string what = std::string("the load of ") + uri + " failed: " + error->message;
  finish(static_cast<Smoke*>(data), 1, what.c_str());
  return TRUE;
}

void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  finish(static_cast<Smoke*>(data), 1, "the web process ended");
}

gboolean on_timeout(gpointer data) {
  auto* smoke = static_cast<Smoke*>(data);
  if (smoke->window) {
    std::string what = smoke->last_seen.empty()
                           ? std::string("no matching title within 30 seconds")
                           : "the page never showed its colour; last seen " + smoke->last_seen;
    finish(smoke, 1, what.c_str());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: webkit_smoke URL EXPECTED_TITLE [RRGGBB]\n");
    return 2;
  }
  gtk_init();
  Smoke smoke;
  smoke.expected = argv[2];
  if (argc == 4) smoke.colour = uint32_t(std::strtoul(argv[3], nullptr, 16));

  smoke.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(smoke.window), 1024, 700);
  GtkWidget* view = webkit_web_view_new();
  smoke.view = view;
  gtk_window_set_child(GTK_WINDOW(smoke.window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &smoke);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &smoke);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crashed), &smoke);
  g_timeout_add_seconds(30, on_timeout, &smoke);
  gtk_window_present(GTK_WINDOW(smoke.window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  // The window is destroyed by finish(); run until then.
  while (smoke.window) {
    g_main_context_iteration(nullptr, TRUE);
  }
  return smoke.status;
}
