// The status item: an org.kde.StatusNotifierItem object on the session bus,
// registered with the desktop's StatusNotifierWatcher whenever one is there
// (again after it restarts), with its menu exported as com.canonical.dbusmenu
// through libdbusmenu-glib on the same connection.
//
// The title beside the icon is the Ayatana label (XAyatanaLabel), which
// GNOME's AppIndicator extension, XFCE and others draw; the tooltip is the
// item's ToolTip. The icon goes as pixels (IconPixmap), and by name
// (IconName, with IconThemePath) only when the application gave a theme icon. Each menu item carries the id it was made with in the
// string property "x-pelko-id", so clicks map back to it.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <string>

#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

// Object path where start() registers the item; every signal from emit() names it, and hosts read
// properties here.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The Menu property returns this path, and the dbusmenu server exports the item's menu tree under
// it.
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
// Each MenuItem carries its id under this property; on_activated reads it back to report the
// click.
constexpr const char* kIdProperty = "x-pelko-id";

// start() registers only interfaces[0] of this description, so every property and method listed
// here reaches property() or on_method. No set-property handler is given, so all properties are
// read-only.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// A new floating empty a(iiay). It fills the tooltip's icon, the overlay and attention pixmaps,
// and IconPixmap when the icon has no size.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

class SniItem final : public StatusItem {
 public:
  // The Title property reports the configured product name, not the label set through
  // set_title_impl.
  SniItem(Application::Impl& app, StatusItemSpec spec, GDBusConnection* bus)
      : StatusItem(app, std::move(spec)),
        bus_(share(bus)),
        title_name_(app.context().config.product_name) {}

  // Unwatching first stops on_watcher_appeared from running with this object gone. Unregistering
  // stops property and method calls. Clearing menu_signals_ stops activations from reaching
  // on_clicked.
  ~SniItem() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
    clear_menu_signals();
  }

  // Order matters. The object is registered before the watch starts, so a watcher that reads
  // properties as soon as it is told of the item finds them. The server exists before
  // set_menu_impl hands it a root. On an error return, whatever was registered is released by the
  // destructor.
  Result<> start() {
    GError* raw = nullptr;
    std::unique_ptr<GDBusNodeInfo, void (*)(GDBusNodeInfo*)> info(
        g_dbus_node_info_new_for_xml(kIntrospection, &raw), g_dbus_node_info_unref);
    if (!info) {
      Owned<GError> error(raw);
      return Error{std::string("the status item's interface: ") + error->message};
    }
    // Static and shared by every instance; the user data (this) tells instances apart.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, info->interfaces[0],
                                                      &vtable, this, nullptr, &raw);
    if (!registration_) {
      Owned<GError> error(raw);
      return Error{std::string("the status item could not be put on the bus: ") + error->message};
    }
    server_ = adopt(dbusmenu_server_new(kMenuPath));
    if (auto r = set_menu_impl(menu()); !r) return r;
    // Registers now if a watcher is there, and whenever one appears again.
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

 protected:
  // An unchanged label emits nothing. Otherwise the signal carries the label with an empty guide,
  // matching XAyatanaLabelGuide.
  Result<> set_title_impl(const std::string& label) override {
    if (label == label_) return {};
    label_ = label;
    emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
    return {};
  }

  // NewToolTip has no arguments; hosts read the ToolTip property again to get the text.
  Result<> set_tooltip_impl(const std::string& text) override {
    if (text == tooltip_) return {};
    tooltip_ = text;
    emit("NewToolTip", nullptr);
    return {};
  }

  // Builds a whole new tree each time. Old item connections are cleared first, so menu_signals_
  // ends up holding only the new items' connections. root_ keeps the new root after the server
  // takes it, and assigning it releases the previous tree.
  Result<> set_menu_impl(const Menu& menu) override {
    Owned<DbusmenuMenuitem> root = adopt(dbusmenu_menuitem_new());
    clear_menu_signals();
    append_entries(root.get(), menu);
    dbusmenu_server_set_root(server_.get(), root.get());
    root_ = std::move(root);
    return {};
  }

 private:
  // Appends one child per entry, in order, recursing into submenus. Each item is appended to its
  // parent whatever its kind.
  void append_entries(DbusmenuMenuitem* parent, const Menu& menu) {
    for (const MenuEntry& entry : menu.entries()) {
      Owned<DbusmenuMenuitem> made = adopt(dbusmenu_menuitem_new());
      DbusmenuMenuitem* m = made.get();
      if (std::holds_alternative<MenuSeparator>(entry)) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else if (const auto* item = std::get_if<MenuItem>(&entry)) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, item->text.c_str());
        dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
        dbusmenu_menuitem_property_set(m, kIdProperty, item->id.c_str());
        if (item->accelerator) {
          // An accelerator that does not parse gives the item no shortcut; the item itself is
          // still added.
          if (auto accel = parse_accelerator(*item->accelerator)) {
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
            // The shortcut is a list of key combinations; this builds exactly one. Modifiers come
            // in the order Control, Alt, Shift, then the key. For example, Control+Shift+Q becomes
            // [["Control", "Shift", key_name(Q)]].
            if (accel->control) g_variant_builder_add(&keys, "s", "Control");
            if (accel->alt) g_variant_builder_add(&keys, "s", "Alt");
            if (accel->shift) g_variant_builder_add(&keys, "s", "Shift");
            g_variant_builder_add(&keys, "s", key_name(accel->key).c_str());
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
            g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
            dbusmenu_menuitem_property_set_variant(m, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                                   g_variant_builder_end(&all));
          }
        }
        // Only MenuItem entries get an activation handler. Separators, standard items and submenu
        // titles never report clicks.
        menu_signals_.emplace_back(m, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                   G_CALLBACK(on_activated), this);
      } else if (const auto* standard = std::get_if<StandardMenuItem>(&entry)) {
        // The status menu carries the application's own items only.
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, standard->text.c_str());
        // Shown with their text but always disabled.
        dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
      } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, sub->title.c_str());
        dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, sub->enabled);
        // Marked as a submenu even when sub->items is empty, so the host draws it as one.
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        if (sub->items) append_entries(m, *sub->items);
      }
      dbusmenu_menuitem_child_append(parent, m);
    }
  }

  void clear_menu_signals() { menu_signals_.clear(); }

  // A null destination broadcasts the signal to every listener on the bus.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kInterface, signal, parameters,
                                  nullptr);
  }

  // Returns a new floating value for each request. Names not matched fall to the last line; of the
  // declared properties, those are OverlayIconName, AttentionIconName and AttentionMovieName.
  // Status is always "Active" and WindowId always 0.
  GVariant* property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id().c_str());
    if (name == "Title") return g_variant_new_string(title_name_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps();
    // The tuple is (icon name, icon pixmaps, title, description). The tooltip text goes in as the
    // title; the other fields are empty.
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
    }
    // When true, hosts open the menu on a primary click instead of calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(menu_on_left_click());
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "XAyatanaLabel") return g_variant_new_string(label_.c_str());
    if (name == "XAyatanaLabelGuide") return g_variant_new_string("");
    if (name == "IconName") return g_variant_new_string(icon().theme_name.c_str());
    // The theme path is sent only alongside a theme icon name; otherwise both are empty.
    if (name == "IconThemePath") {
      return g_variant_new_string(icon().theme_name.empty() ? "" : icon().theme_path.c_str());
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    return g_variant_new_string("");  // the overlay and attention icon names
  }

  // The icon as ARGB32 in network byte order, not premultiplied.
  GVariant* pixmaps() const {
    const StatusIcon& icon = this->icon();
    // A zero width or height sends no pixmap at all.
    if (icon.width == 0 || icon.height == 0) return empty_pixmaps();
    std::string argb(icon.rgba.size(), '\0');
    // Reorders each pixel from R,G,B,A to A,R,G,B. For example, opaque red (255,0,0,255) becomes
    // (255,255,0,0). The i + 3 bound skips a trailing partial pixel, whose bytes stay zero.
    for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = static_cast<char>(icon.rgba[i + 3]);
      argb[i + 1] = static_cast<char>(icon.rgba[i]);
      argb[i + 2] = static_cast<char>(icon.rgba[i + 1]);
      argb[i + 3] = static_cast<char>(icon.rgba[i + 2]);
    }
    // The bytes are copied into the variant, so the local buffer may go away when this returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", icon.width, icon.height, bytes);
    // An array holding a single pixmap, at the icon's own size.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer data) {
    // The data pointer is the this passed to g_dbus_connection_register_object in start().
    return static_cast<SniItem*>(data)->property(name);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer) {
    // The menu is the item (ItemIsMenu): activations open it in the host.
    (void)method;
    // Every method (ContextMenu, Activate, SecondaryActivate, Scroll) gets an empty reply and does
    // nothing else.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    const gchar* id = dbusmenu_menuitem_property_get(item, kIdProperty);
    // An item without the id property reports nothing.
    if (id) static_cast<SniItem*>(data)->on_clicked(id);
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                  gpointer) {
    const gchar* self = g_dbus_connection_get_unique_name(bus);
    // A call with no reply callback: a failed registration goes unnoticed and is not retried until
    // the watcher's name reappears. The item identifies itself by the connection's unique name.
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  Owned<GDBusConnection> bus_;
  Owned<DbusmenuServer> server_;
  Owned<DbusmenuMenuitem> root_;
  // One connection per MenuItem in the current tree; it is cleared before each rebuild and in the
  // destructor.
  std::vector<Connection> menu_signals_;
  // Zero means the object was never registered, so the destructor skips unregistering.
  guint registration_ = 0;
  guint watch_ = 0;
  std::string label_;
  // Starts as the spec's tooltip, so setting the same text again emits nothing.
  std::string tooltip_ = StatusItem::tooltip();
  std::string title_name_;
};

// Checks run in order: one item per application, then a session bus, then the menu, before the
// item is built. status_item_made is set only after start() succeeds, so a failed attempt can be
// made again.
Result<std::unique_ptr<StatusItem>> Application::Impl::create_status_item_impl(
    StatusItemSpec spec) {
  if (status_item_made) {
    return Error{"the desktop shows one status item per application"};
  }
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp.get()));
  if (!bus) return Error{"there is no session bus for the status item"};
  if (auto r = make_menu_impl(spec.menu); !r) return r.failure();
  auto item = std::make_unique<SniItem>(*this, std::move(spec), bus);
  if (auto r = item->start(); !r) return r.failure();
  status_item_made = true;
  return std::unique_ptr<StatusItem>(std::move(item));
}

}  // namespace framework::gtk
