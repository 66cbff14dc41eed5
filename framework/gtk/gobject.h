// Ownership of GLib objects and of signal connections, so that nothing
// outlives what it points at.
//
//   Owned<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
//   Owned<JSCContext> context = share(jsc_value_get_context(value));  // adds a reference
//   Connection c(view.get(), "load-changed", G_CALLBACK(on_load_changed), this);
//   // c disconnects when it goes; it keeps its object alive until then.
//
// An Owned releases its one reference (g_object_unref, or the type's own
// release function) when it goes. A Connection holds a reference to the
// object whose signal it connected and disconnects the handler when it goes,
// so a handler never runs for an owner that is gone.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <memory>
#include <utility>

namespace framework::gtk {

template <class T>
struct Release {
  void operator()(T* p) const { g_object_unref(p); }
};
template <>
struct Release<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct Release<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct Release<GVariant> {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct Release<gchar> {
  void operator()(gchar* p) const { g_free(p); }
};
template <>
struct Release<WebKitUserScript> {
  void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};

template <class T>
using Owned = std::unique_ptr<T, Release<T>>;

// Takes over a reference the caller already has (a new object, a transfer-full result).
template <class T>
Owned<T> adopt(T* p) {
  return Owned<T>(p);
}

// Adds a reference of our own to an object someone else owns.
template <class T>
Owned<T> share(T* p) {
  if (p) g_object_ref(p);
  return Owned<T>(p);
}

class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : instance_(share(G_OBJECT(instance))),
        id_(g_signal_connect(instance, signal, handler, data)) {}
  Connection(Connection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Connection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_) g_signal_handler_disconnect(instance_.get(), id_);
    id_ = 0;
    instance_.reset();
  }

 private:
  Owned<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace framework::gtk
