// Downloads of the web views, owned by the application: each is followed
// from its start to its end through the window whose view started it, looked
// up anew at every event, so a window closed meanwhile is never touched.
#include <glib/gstdio.h>

#include "framework/gtk/internal.h"
#include "lib/xdg/downloads.h"

namespace framework::gtk {

gboolean DownloadWatch::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                              gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::optional<std::string> folder = xdg::downloads_folder();
  std::string proposed =
      folder ? xdg::download_destination(*folder, suggested ? suggested : "") : "";
  GtkWin* w = watch->app->window_of(watch->view.get());
  bool allowed = w && w->on_download(DownloadRequested{watch->url, proposed});
  if (allowed && !proposed.empty()) {
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, proposed.c_str());
  } else {
    webkit_download_cancel(download);
  }
  return TRUE;
}
void DownloadWatch::on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadWatch*>(data)->failed = true;
}
namespace {

// WebKit reports a download whose server went away before sending all the
// bytes it announced as finished. A body of a declared length (not encoded in
// transit, where the length counts the encoded bytes) must arrive whole.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return false;
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) !=
         static_cast<guint64>(soup_message_headers_get_content_length(headers));
}

}  // namespace

void DownloadWatch::on_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::optional<std::string> path;
  if (const char* written = webkit_download_get_destination(download)) path = written;
  if (!watch->failed && path && cut_short(download)) {
    // What arrived is not the file: it does not stay under the file's name.
    // The destination was free when it was given (WebKit does not overwrite),
    // so the file there is this download's own.
    g_unlink(path->c_str());
    watch->failed = true;
    path.reset();
  }
  if (GtkWin* w = watch->app->window_of(watch->view.get())) {
    w->on_download(DownloadFinished{watch->url, path, !watch->failed});
  }
  watch->app->download_done(download);
}

void Application::Impl::watch_downloads() {
  download_started_signal =
      Connection(webkit_network_session_get_default(), "download-started",
                 G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
                   static_cast<Impl*>(data)->download_started(download);
                 }),
                 this);
}

void Application::Impl::download_started(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !window_of(view)) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto watch = std::make_unique<DownloadWatch>();
  watch->app = this;
  watch->view = share(view);
  watch->url = uri ? uri : "";
  DownloadWatch* w = watch.get();
  w->signals.emplace_back(download, "decide-destination",
                          G_CALLBACK(DownloadWatch::on_decide_destination), w);
  w->signals.emplace_back(download, "failed", G_CALLBACK(DownloadWatch::on_failed), w);
  w->signals.emplace_back(download, "finished", G_CALLBACK(DownloadWatch::on_finished), w);
  downloads[download] = std::move(watch);
}

void Application::Impl::download_done(WebKitDownload* download) {
  auto it = downloads.find(download);
  if (it == downloads.end()) return;
  // Called from the watch's own handler: free it once that handler is over.
  std::unique_ptr<DownloadWatch> watch = std::move(it->second);
  downloads.erase(it);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, watch.release(),
      [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
}

}  // namespace framework::gtk
