// Opening addresses with the desktop's handler and revealing files in the
// desktop's file manager.
#include <cstdio>

#include "framework/gtk/internal.h"
#include "framework/spawn.h"

namespace framework::gtk {

// The address goes to xdg-open as a detached process, and the result is whatever spawn_detached
// reports.
Result<> Application::Impl::open_outside_impl(const std::string& address) {
  return spawn_detached({"xdg-open", address});
}

namespace {

// Without a file manager that answers on the bus, the file's folder opens.
void open_folder_of(const std::string& path) {
  // For example, "/home/u/a.pdf" gives "/home/u".
  Owned<gchar> folder(g_path_get_dirname(path.c_str()));
  // A failure is only printed, because the D-Bus reply callback has no caller to return it to.
  if (auto opened = spawn_detached({"xdg-open", folder.get()}); !opened) {
    std::fprintf(stderr, "pelko: could not show a download: %s\n", opened.error().c_str());
  }
}

}  // namespace

Result<> Application::Impl::reveal_file_impl(const std::string& path) {
  GError* raw_error = nullptr;
  // g_filename_to_uri fails on a relative path, and the error is then returned.
  Owned<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  Owned<GError> error(raw_error);
  if (!uri) return Error{error->message};
  // Without a bus connection, the file's folder opens instead.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp.get()));
  if (!bus) {
    open_folder_of(path);
    return {};
  }
  const gchar* uris[] = {uri.get(), nullptr};
  // The call is asynchronous, so success is returned before the file manager answers.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback takes ownership of the heap copy of the path and frees it.
        std::unique_ptr<std::string> path(static_cast<std::string*>(data));
        GError* failed = nullptr;
        Owned<GVariant> reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failed));
        Owned<GError> failure(failed);
        // When the call fails, the folder is opened instead.
        if (!reply) open_folder_of(*path);
      },
      new std::string(path));
  return {};
}

}  // namespace framework::gtk
