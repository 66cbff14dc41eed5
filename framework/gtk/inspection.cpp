// The inspection interface of test builds: a D-Bus object on the session bus,
// next to the application's own, through which whole-program tests observe
// and drive the running program. Compiled only with PELKO_INSPECTION.
//
//   interface app.pelko.desktop.Inspection at <application path>/inspection
//     Windows() -> s        JSON [{"label", "title", "visible", "minimized", "url",
//                           "firstPaintUs", "pageLoads"}]; firstPaintUs is
//                           CLOCK_MONOTONIC microseconds of the first paint after the
//                           first commit; pageLoads counts the new documents the main
//                           frame started (the page-load hook's events); pageTop is
//                           how far below the window's top the page begins (what the
//                           window shows above it, such as the menu bar), -1 if unknown
//     Eval(s label, s body) -> s
//                           runs `body` as an async function in the window's main
//                           frame; JSON {"value": result} or {"error": text}
//     EvalInBridgeWorld(s label, s body) -> s
//                           the same in the bridge client's script world, which no
//                           page reaches: what a page could do there if it could
//     Close(s label)        as the window's close button
//     Minimize(s label)
//     OpenWindow(s label, s url)
//                           a plain window with the framework's default hooks, so
//                           tests can call commands from a window not labelled "main"
//     OpenDownloadWindow(s label, s url)
//                           the same, but its download hook lets every download go
//                           ahead and notes each finished event (see Downloads)
//     Downloads() -> s      JSON {"running": N, "finished": [{"label", "url", "path",
//                           "success"}]}: the downloads the application still follows,
//                           and the finished events that reached the download hooks of
//                           OpenDownloadWindow's windows, in order ("path" null when
//                           nothing was written)
//     ChannelSend(s label, t channel, s json) -> b
//                           sends from another thread on a channel of the document
//                           that called a command last in that window
//     GrantHold(s label, s origin)
//                           lets pages of `origin` in the window `label` call the
//                           inspection's command "pelko_inspection_hold", which is
//                           answered only when ReleaseHeld is called
//     ReleaseHeld() -> u    resolves every held call (those whose page is gone
//                           are released without an answer); returns how many
//     AppMenu() -> s        JSON {"installs": N, "menu": describe(menu)}: how many
//                           application menus were installed, and the one installed
//     Display() -> s        JSON {"type", "name", "renderer"}: the GDK display the
//                           program drew on (its type, "GdkWaylandDisplay" or
//                           "GdkX11Display", and its name) and the type of the GSK
//                           renderer of the main window ("" before it is realized)
#include <gio/gio.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/gtk/client_scripts.h"
#include "framework/gtk/internal.h"
#include "lib/json/writer.h"

namespace framework::gtk {
namespace {

// How far below the top of its window the window's web view is laid out, in
// pixels; -1 before the window has been laid out.
double page_top(GtkWin* w) {
  double x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(w->view()), GTK_WIDGET(w->gtk_window()), 0, 0,
                                        &x, &y))
    return -1;
  return y;
}

constexpr const char* kHoldCommand = "pelko_inspection_hold";
constexpr const char* kHoldPermission = "allow-pelko-inspection-hold";

constexpr const char* kInterface = R"XML(
<node>
  <interface name="app.pelko.desktop.Inspection">
    <method name="Windows"><arg type="s" direction="out"/></method>
    <method name="Eval">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="EvalInBridgeWorld">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="Close"><arg type="s" direction="in"/></method>
    <method name="Minimize"><arg type="s" direction="in"/></method>
    <method name="OpenWindow">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="OpenDownloadWindow">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="Downloads"><arg type="s" direction="out"/></method>
    <method name="GrantHold">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ReleaseHeld"><arg type="u" direction="out"/></method>
    <method name="AppMenu"><arg type="s" direction="out"/></method>
    <method name="Display"><arg type="s" direction="out"/></method>
    <method name="ChannelSend">
      <arg type="s" direction="in"/><arg type="t" direction="in"/><arg type="s" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
  </interface>
</node>)XML";

// What the interface's methods reach: the application, and the finished
// downloads its windows' hooks noted (kept past the windows' end).
struct Inspection {
  Application::Impl& app;
  std::shared_ptr<nlohmann::json> finished_downloads =
      std::make_shared<nlohmann::json>(nlohmann::json::array());
};

bool minimized(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* raw_error = nullptr;
  Owned<JSCValue> value = adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &raw_error));
  Owned<GError> error(raw_error);
  nlohmann::json answer;
  if (!value) {
    answer = {{"error", error->message}};
  } else {
    Owned<gchar> json(jsc_value_is_undefined(value.get()) ? nullptr
                                                          : jsc_value_to_json(value.get(), 0));
    answer = {{"value", json ? nlohmann::json::parse(json.get(), nullptr, false) : nullptr}};
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(s)", json::write(answer).c_str()));
}

void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& inspection = *static_cast<Inspection*>(data);
  auto& app = inspection.app;
  auto find = [&](const char* label) -> GtkWin* { return static_cast<GtkWin*>(app.window(label)); };
  auto no_window = [&](const char* label) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no window labelled %s", label);
  };
  std::string name = method;
  if (name == "Windows") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& window : app.windows()) {
      auto* w = static_cast<GtkWin*>(window.get());
      const char* title = gtk_window_get_title(w->gtk_window());
      list.push_back({{"label", w->label()},
                      {"title", title ? title : ""},
                      {"visible", gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())) != 0},
                      {"minimized", minimized(w->gtk_window())},
                      {"url", w->url().value_or("")},
                      {"firstPaintUs", w->first_paint_us()},
                      {"pageLoads", w->page_loads()},
                      {"pageTop", page_top(w)}});
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", json::write(list).c_str()));
  } else if (name == "Eval" || name == "EvalInBridgeWorld") {
    const char* label;
    const char* body;
    g_variant_get(parameters, "(&s&s)", &label, &body);
    GtkWin* w = find(label);
    if (!w) return no_window(label);
    const char* world = name == "Eval" ? nullptr : kBridgeWorld;
    webkit_web_view_call_async_javascript_function(w->view(), body, -1, nullptr, world, nullptr,
                                                   nullptr, evaluated, invocation);
  } else if (name == "Close" || name == "Minimize") {
    const char* label;
    g_variant_get(parameters, "(&s)", &label);
    GtkWin* w = find(label);
    if (!w) return no_window(label);
    if (name == "Close") {
      (void)w->close();
    } else {
      gtk_window_minimize(w->gtk_window());
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "OpenWindow" || name == "OpenDownloadWindow") {
    const char* label;
    const char* address;
    g_variant_get(parameters, "(&s&s)", &label, &address);
    WindowSpec options;
    options.label = label;
    options.title = label;
    options.size = {800, 600};
    options.url = address;
    if (name == "OpenDownloadWindow") {
      options.hooks.download = [finished = inspection.finished_downloads](
                                   Window& window, const DownloadEvent& event) {
        if (const auto* done = std::get_if<DownloadFinished>(&event)) {
          finished->push_back({{"label", window.label()},
                               {"url", done->url},
                               {"path", done->path ? nlohmann::json(*done->path) : nullptr},
                               {"success", done->success}});
        }
        return true;
      };
    }
    auto made = app.create_window(std::move(options));
    if (!made) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                            made.error().c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Downloads") {
    nlohmann::json answer = {{"running", app.downloads.size()},
                             {"finished", *inspection.finished_downloads}};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", json::write(answer).c_str()));
  } else if (name == "AppMenu") {
    nlohmann::json answer = {{"installs", app.app_menus_installed},
                             {"menu", describe(app.app_menu())}};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", json::write(answer).c_str()));
  } else if (name == "Display") {
    GdkDisplay* display = gdk_display_get_default();
    GskRenderer* renderer = nullptr;
    if (auto* main = find("main")) {
      if (GtkNative* native = gtk_widget_get_native(GTK_WIDGET(main->view())))
        renderer = gtk_native_get_renderer(native);
    }
    nlohmann::json answer = {{"type", display ? G_OBJECT_TYPE_NAME(display) : ""},
                             {"name", display ? gdk_display_get_name(display) : ""},
                             {"renderer", renderer ? G_OBJECT_TYPE_NAME(renderer) : ""}};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", json::write(answer).c_str()));
  } else if (name == "GrantHold") {
    const char* label;
    const char* origin;
    g_variant_get(parameters, "(&s&s)", &label, &origin);
    auto added = app.add_capability({std::string("inspection-hold-") + label,
                                     "",
                                     {label},
                                     {},
                                     {std::string(origin) + "/*"},
                                     false,
                                     {kHoldPermission},
                                     {}});
    if (!added) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                            added.error().c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "ReleaseHeld") {
    std::vector<DeferredReply> held;
    held.swap(*app.held_calls);
    for (DeferredReply& reply : held)
      reply.resolve();
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", static_cast<guint32>(held.size())));
  } else if (name == "ChannelSend") {
    const char* label;
    guint64 id;
    const char* json;
    g_variant_get(parameters, "(&st&s)", &label, &id, &json);
    GtkWin* w = find(label);
    if (!w) return no_window(label);
    std::shared_ptr<ChannelQueue> document = w->bridge().last_caller();
    bool sent = false;
    if (document) {
      std::string text = json;
      std::thread sender([&] { sent = Channel(id, document).send(text); });
      sender.join();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", sent));
  }
}

}  // namespace

static void trust_test_certificate() {
  // PELKO_INSPECTION_TLS_CERT (a PEM file) and PELKO_INSPECTION_TLS_HOST: the
  // certificate a test's https server uses for its host.
  const char* file = std::getenv("PELKO_INSPECTION_TLS_CERT");
  const char* host = std::getenv("PELKO_INSPECTION_TLS_HOST");
  if (!file || !host) return;
  GError* raw_error = nullptr;
  Owned<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_file(file, &raw_error));
  Owned<GError> error(raw_error);
  if (!certificate) {
    std::fprintf(stderr, "pelko: the test certificate could not be read: %s\n", error->message);
    return;
  }
  webkit_network_session_allow_tls_certificate_for_host(webkit_network_session_get_default(),
                                                        certificate.get(), host);
}

void add_inspection_command(Builder& builder, Context& context,
                            std::shared_ptr<std::vector<DeferredReply>> held) {
  context.permissions.push_back({kHoldPermission, kHoldCommand, true});
  CommandHandler next = builder.command_handler();
  builder.invoke_handler([next, held](App& app, Invocation& call) {
    if (call.command() == kHoldCommand) {
      held->push_back(call.defer());
      return true;
    }
    return next && next(app, call);
  });
}

void export_inspection(Application::Impl& app) {
  trust_test_certificate();
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.gapp.get()));
  const char* base = g_application_get_dbus_object_path(G_APPLICATION(app.gapp.get()));
  if (!bus || !base) return;
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
  std::string path = std::string(base) + "/inspection";
  GError* raw_error = nullptr;
  if (!g_dbus_connection_register_object(
          bus, path.c_str(), node->interfaces[0], &vtable, new Inspection{app},
          [](gpointer data) { delete static_cast<Inspection*>(data); }, &raw_error)) {
    Owned<GError> error(raw_error);
    std::fprintf(stderr, "pelko: the inspection interface could not be exported: %s\n",
                 error->message);
  }
}

}  // namespace framework::gtk
