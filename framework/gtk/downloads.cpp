// Downloads of the web views, owned by the application: each is followed
// from its start to its end through the window whose view started it, looked
// up anew at every event, so a window closed meanwhile is never touched.
#include <sys/stat.h>

#include <cstdlib>

#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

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
    Owned<gchar> base(g_path_get_basename(suggested));
    name = base.get();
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

gboolean DownloadWatch::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                              gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::optional<std::string> folder = downloads_folder();
  std::string proposed = folder ? unused_path(*folder, safe_file_name(suggested)) : "";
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
void DownloadWatch::on_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::optional<std::string> path;
  if (const char* written = webkit_download_get_destination(download)) path = written;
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
