/*
 * Provides the helpers that whole-program tests place around pelko: per-test folders under the
 * harness's run folder, environment variables that are restored when their holder ends, an
 * executable `xdg-open` script that appends one line per call to a log, and a session-bus service
 * run on its own thread and main context. The BusService constructor starts that thread and spins
 * until the thread reports whether it registered the object and took the name. The destructor
 * stops the loop, joins the thread and then frees the context, in that order.
 */
#include "tests/shell/stand_ins.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace pelko::testing {

// Throws when the variable is unset, so every helper that builds on the run folder fails at once
// outside the harness.
std::string harness_dir() {
  const char* dir = std::getenv("PELKO_HARNESS_DIR");
  if (!dir) throw std::runtime_error("PELKO_HARNESS_DIR is not set");
  return dir;
}

std::string fresh_dir(const std::string& name) {
  // The counter is shared by every call in the process, so two calls with "opener" give "opener-1"
  // and then "opener-2", never the same folder.
  static int made = 0;
  std::string dir = harness_dir() + "/" + name + "-" + std::to_string(++made);
  std::filesystem::create_directories(dir);
  return dir;
}

// Only the pointer to `name` is kept, so the caller's string must outlive this object. The earlier
// value is read before anything is changed, so the destructor can put it back.
EnvSetting::EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// When the variable had no value before, it is unset again rather than set to an empty string.
EnvSetting::~EnvSetting() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

// Members are initialised in declaration order, so `dir_` exists before `log_` and `path_` use it,
// and the folder comes first on PATH ahead of the inherited entries.
Opener::Opener()
    : dir_(fresh_dir("opener")),
      log_(dir_ + "/calls"),
      path_("PATH", dir_ + ":" + std::string(std::getenv("PATH"))) {
  std::ofstream script(dir_ + "/xdg-open");
  script << "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
         << "printf '%s\\n' \"$line\" >> '" << log_ << "'\n";
  script.close();
  // Without the execute bit the shell would not run the script when searching PATH.
  chmod((dir_ + "/xdg-open").c_str(), 0755);
}

// The log is read again on every call, so lines from later calls appear. Before any call the file
// does not exist and the result is empty.
std::vector<std::string> Opener::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool Opener::has(const std::string& line) const {
  for (const auto& l : calls())
    if (l == line) return true;
  return false;
}

BusService::BusService(std::string name, std::string path, const char* xml, MethodCall on_call,
                       SignalSeen on_signal)
    : name_(std::move(name)),
      path_(std::move(path)),
      xml_(xml),
      on_call_(std::move(on_call)),
      on_signal_(std::move(on_signal)) {
  // 0 means the thread is still setting up, 1 means it serves, -1 means it failed. The thread
  // writes `ready` only once, before its loop, so this local variable is not touched after the
  // constructor returns.
  std::atomic<int> ready{0};
  thread_ = std::thread([this, &ready] { run(ready); });
  while (ready == 0)
    std::this_thread::yield();
  if (ready < 0) {
    // On failure `run` has already returned, so the join does not block. The context was made on
    // that thread and is freed here.
    thread_.join();
    g_main_context_unref(context_);
    throw std::runtime_error("the stand-in for " + name_ + " could not take its name");
  }
}

BusService::~BusService() {
  // The wakeup makes the blocking iteration in `run` return so the loop sees `stop_`; the context
  // is freed only after the join.
  stop_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

void BusService::run(std::atomic<int>& ready) {
  context_ = g_main_context_new();
  // Making the context the thread default causes the connection and its handlers to dispatch on
  // this thread's loop.
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A private connection instead of the shared bus means closing it releases the name without
  // affecting other users of the session bus.
  GDBusConnection* bus =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr)
              : nullptr;
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_, nullptr);
  // Only method calls are routed; the property getter and setter are left empty.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<BusService*>(data)->on_call_(method, parameters, invocation);
      },
      nullptr, nullptr, {}};
  bool ok = bus && node &&
            g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], &vtable,
                                              this, nullptr, nullptr) != 0;
  if (ok && on_signal_) {
    // With every filter left null, the service receives every signal the bus delivers to this
    // connection.
    g_dbus_connection_signal_subscribe(
        bus, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
           const gchar* member, GVariant* parameters, gpointer data) {
          static_cast<BusService*>(data)->on_signal_(sender, interface, member, parameters);
        },
        this, nullptr);
  }
  if (ok) {
    // The name is requested only after the object is registered, so a client that sees the name
    // can already call the object.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    ok = answer == 1;  // the primary owner
  }
  // This is set before the loop starts, so the constructor is released while the thread goes on
  // serving.
  ready = ok ? 1 : -1;
  while (ok && !stop_)
    g_main_context_iteration(context_, TRUE);
  if (bus) {
    // Closing the connection makes the bus drop the name, as happens when a desktop service exits.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (node) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

}  // namespace pelko::testing
