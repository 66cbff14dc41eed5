// The microphone permission inside a Flatpak sandbox: the desktop portal's
// device access (org.freedesktop.portal.Device.AccessDevice for
// "microphone"). The portal asks the user once and remembers the answer;
// pelko asks it at most once per run and keeps its answer.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "PelkoTranscription/linux_preflight.h"

namespace pelko::transcription {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct Wait {
  GMainLoop* loop;
  std::optional<uint32_t> response;
};

// Asks the portal and waits for its answer; false on any failure.
bool askPortal() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Wait wait{g_main_loop_new(context, FALSE), std::nullopt};

  // The request object's path is known before the call, so the answer
  // cannot arrive before we listen for it.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string token = "pelko" + std::to_string(std::random_device{}());
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer user) {
        auto* w = static_cast<Wait*>(user);
        guint32 response = 2;
        g_variant_get(parameters, "(u@a{sv})", &response, nullptr);
        w->response = response;
        g_main_loop_quit(w->loop);
      },
      &wait, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const char* devices[] = {"microphone", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortal, kPortalPath, "org.freedesktop.portal.Device", "AccessDevice",
      g_variant_new("(u^as@a{sv})", guint32(getpid()), devices, g_variant_builder_end(&options)),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    g_main_loop_run(wait.loop);  // the user's answer is waited out
  } else {
    g_clear_error(&error);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(bus);
  return wait.response == 0u;
}

class PortalMicrophone final : public MicrophonePermission {
 public:
  Status status() override {
    std::lock_guard lock(mutex_);
    if (!answer_) return Status::kNotDetermined;
    return *answer_ ? Status::kAuthorized : Status::kDenied;
  }
  bool request() override {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = askPortal();
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::optional<bool> answer_;
};

}  // namespace

std::shared_ptr<MicrophonePermission> flatpakMicrophonePermission() {
  return std::make_shared<PortalMicrophone>();
}

}  // namespace pelko::transcription
