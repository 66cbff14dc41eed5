// Whole-program tests of the status item and the application menu: the real
// pelko on the private session bus, with a StatusNotifierWatcher of the
// test's own in place of the desktop's panel. The item and its menu are read
// and clicked over D-Bus as a panel does (org.kde.StatusNotifierItem,
// com.canonical.dbusmenu), the application menu is read as GTK exports it
// (org.gtk.Menus), and menu-bar messages are sent by a page of the
// application through the real command bridge.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/pelko_process.h"
#include "tests/shell/stand_ins.h"

namespace pelko::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The well-known name pelko owns on the session bus; `owner_of` resolves it to the unique name
// that the watcher records.
constexpr const char* kPelkoName = "app.pelko.desktop";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// One minute in milliseconds, the unit of every time in the menu-bar messages.
constexpr int64_t kMinute = 60'000;

// Wall-clock time in milliseconds since the epoch, because a message's `startsAt` is compared with
// pelko's own clock.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

GDBusConnection* session() {
  // Opened once, on first use, and shared by every test in the process. When there is no bus it
  // throws instead of returning null.
  static GDBusConnection* bus = [] {
    GError* error = nullptr;
    GDBusConnection* made = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!made) throw std::runtime_error(std::string("no session bus: ") + error->message);
    return made;
  }();
  return bus;
}

// A method call on the session bus; its reply, or an exception with the error.
GVariant* call(const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type = nullptr) {
  GError* error = nullptr;
  // Replies wait up to 20 seconds. The caller owns the returned reply and must unref it.
  GVariant* reply = g_dbus_connection_call_sync(
      session(), name.c_str(), path.c_str(), interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      &error);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return reply;
}

std::string owner_of(const std::string& name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  const char* owner;
  // "&s" borrows the string from the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// A StatusNotifierWatcher of the test's own, on a connection and a thread of
// its own: notes every RegisterStatusNotifierItem, and every signal that
// reaches it from a status item or a dbusmenu menu, as a panel listens to them.
class Watcher {
 public:
  // One signal as the watcher saw it; `at` is the moment it reached the watcher's thread, which
  // the latency test measures against.
  struct Signal {
    std::string sender;
    std::string member;
    std::string label;  // XAyatanaNewLabel: the new label
    Clock::time_point at;
  };

  // The services that registered an item, in order.
  std::vector<std::string> registered() const {
    // The handlers fill these lists on the service's thread, so readers get a copy taken under the
    // lock.
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::vector<Signal> signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  // The signals `sender` sent with this member name.
  size_t count(const std::string& sender, const std::string& member) const {
    std::lock_guard lock(mutex_);
    return std::count_if(signals_.begin(), signals_.end(), [&](const Signal& s) {
      return s.sender == sender && s.member == member;
    });
  }

 private:
  static constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

  // Every call gets an empty reply. RegisterStatusNotifierHost is accepted but not recorded.
  void on_call(const std::string& method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
    if (method == "RegisterStatusNotifierItem") {
      const char* service;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(mutex_);
      registered_.push_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void on_signal(const char* sender, const char* interface, const char* member,
                 GVariant* parameters) {
    std::string from_interface = interface ? interface : "";
    // Signals from any other interface seen on the bus are ignored, so counts include only item
    // and menu signals.
    if (from_interface != kItemInterface && from_interface != kMenuInterface) return;
    Signal signal{sender ? sender : "", member, "", Clock::now()};
    if (signal.member == "XAyatanaNewLabel") {
      const char* label;
      const char* guide;
      // Both strings are borrowed from `parameters`; only the label is copied, and the guide is
      // read only to match the signature.
      g_variant_get(parameters, "(&s&s)", &label, &guide);
      signal.label = label;
    }
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(signal));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> registered_;
  std::vector<Signal> signals_;
  // Last: it calls the handlers above from its own thread until it goes, first.
  BusService service_{
      kWatcherName, "/StatusNotifierWatcher", kXml,
      [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        on_call(method, parameters, invocation);
      },
      [this](const char* sender, const char* interface, const char* member, GVariant* parameters) {
        on_signal(sender, interface, member, parameters);
      }};
};

// The properties of the status item of `service`, read with GetAll.
std::map<std::string, GVariant*> item_properties(const std::string& service) {
  // Every property is fetched in one GetAll call. The returned values are new references owned by
  // the caller and given back with `release`.
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                         "GetAll", g_variant_new("(s)", kItemInterface), "(a{sv})");
  std::map<std::string, GVariant*> out;
  GVariantIter* iter;
  g_variant_get(reply, "(a{sv})", &iter);
  const char* name;
  GVariant* value;
  // "&s" borrows the name and "v" gives a new reference to the value; the map key copies the name
  // before the iterator is freed.
  while (g_variant_iter_next(iter, "{&sv}", &name, &value))
    out[name] = value;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

void release(std::map<std::string, GVariant*>& properties) {
  for (auto& [name, value] : properties)
    g_variant_unref(value);
  properties.clear();
}

std::string string_property(const std::string& service, const char* name) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, name), "(v)");
  GVariant* value;
  g_variant_get(reply, "(v)", &value);
  std::string out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The ToolTip's title (the tooltip text), after checking its other parts are empty.
std::string tooltip(const std::string& service) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, "ToolTip"), "(v)");
  GVariant* value;
  g_variant_get(reply, "(v)", &value);
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* icon;
    GVariantIter* pixmaps;
    const char* title;
    const char* description;
    g_variant_get(value, "(&sa(iiay)&s&s)", &icon, &pixmaps, &title, &description);
    size_t n = g_variant_iter_n_children(pixmaps);
    g_variant_iter_free(pixmaps);
    out = (std::string(icon).empty() && n == 0 && std::string(description).empty())
              ? std::string(title)
              : "unexpected tooltip parts";
  } else {
    out = std::string("tooltip of type ") + g_variant_get_type_string(value);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// One row of the status menu read with GetLayout: "-" for a separator, else
// "ID:LABEL", then "(disabled)" for a disabled row and "[KEY+KEY]" for its shortcut.
struct MenuRow {
  int32_t dbus_id = 0;
  std::string text;
};

std::vector<MenuRow> menu_rows(const std::string& service, const std::string& path) {
  // Parent 0 is the root, depth -1 asks for the whole tree, and an empty property list asks for
  // all properties. Only the root's direct children become rows.
  GVariant* reply = call(service, path, kMenuInterface, "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         "(u(ia{sv}av))");
  guint32 revision;
  GVariant* root;
  // The layout revision is read so the tuple can be unpacked but is not used.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuRow> rows;
  for (size_t i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child in the "av" array is boxed in a variant and has to be unboxed before its id and
    // properties can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuRow row;
    GVariant* props;
    g_variant_get_child(child, 0, "i", &row.dbus_id);
    props = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const char* type = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &type) && std::string(type) == "separator") {
      row.text = "-";
    } else {
      const char* id = "";
      const char* label = "";
      // A missing "enabled" key leaves this TRUE, so only an explicit false adds "(disabled)".
      gboolean enabled = TRUE;
      g_variant_dict_lookup(&dict, "x-pelko-id", "&s", &id);
      g_variant_dict_lookup(&dict, "label", "&s", &label);
      g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
      // A row with id "quit", label "Quit pelko" and shortcut [["Control","q"]] becomes "quit:Quit
      // pelko[Control+q]". Each shortcut adds its own bracketed group.
      row.text = std::string(id) + ":" + label;
      if (!enabled) row.text += "(disabled)";
      GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"));
      if (shortcut) {
        for (size_t s = 0; s < g_variant_n_children(shortcut); ++s) {
          GVariant* keys = g_variant_get_child_value(shortcut, s);
          std::string joined;
          for (size_t k = 0; k < g_variant_n_children(keys); ++k) {
            GVariant* key = g_variant_get_child_value(keys, k);
            joined += (k ? "+" : "") + std::string(g_variant_get_string(key, nullptr));
            g_variant_unref(key);
          }
          row.text += "[" + joined + "]";
          g_variant_unref(keys);
        }
        g_variant_unref(shortcut);
      }
    }
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    rows.push_back(row);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return rows;
}

std::vector<std::string> texts(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  for (const MenuRow& r : rows)
    out.push_back(r.text);
  return out;
}

// A click on the row whose own id is `id`, as a panel sends it.
void click(const std::string& service, const std::string& path, const std::string& id) {
  for (const MenuRow& row : menu_rows(service, path)) {
    // The ":" in the prefix stops "text-1" from also matching "text-10". The first matching row is
    // clicked and the search ends.
    if (row.text.rfind(id + ":", 0) != 0) continue;
    // Event takes the row's numeric id, the event name, an int32 0 as data and a timestamp of 0.
    g_variant_unref(call(service, path, kMenuInterface, "Event",
                         g_variant_new("(isvu)", row.dbus_id, "clicked",
                                       g_variant_new_int32(0), 0u)));
    return;
  }
  throw std::runtime_error("the status menu has no row " + id);
}

// ---- menu-bar messages ---------------------------------------------------------

nlohmann::json japanese_words() {
  // The words come from the source tree's Japanese word file, so the tests follow whatever that
  // file holds.
  std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/src/words_ja.json");
  return nlohmann::json::parse(in);
}

nlohmann::json english_words() {
  // Only the keys these tests read in English are replaced; every other key keeps its Japanese
  // text.
  nlohmann::json w = japanese_words();
  w["in"] = "in {minutes} min";
  w["nextHeading"] = "Next";
  w["openEvent"] = "Open event";
  w["openApp"] = "Open pelko";
  w["settings"] = "Settings…";
  w["quit"] = "Quit pelko";
  w["voiceOverLabel"] = "pelko, {label}";
  w["about"] = "About pelko";
  w["file"] = "File";
  w["edit"] = "Edit";
  return w;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  // Only the first occurrence is replaced. When `what` is missing, the text is returned unchanged.
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

std::string word(const nlohmann::json& w, const char* key) {
  // Throws when the key is absent or not a string, which fails the test at the step that needs
  // that word.
  return w[key].get<std::string>();
}

struct EventSpec {
  // The start 15 minutes and 20 seconds ahead is what the label tests expect to see as 15 minutes.
  int64_t starts_in = 15 * kMinute + 20'000;
  bool with_link = true;
  std::string title = "Standup";
};

nlohmann::json next_message(const EventSpec& spec, const nlohmann::json& w = japanese_words()) {
  // Each message is timed from the current clock. The event lasts 30 minutes, its day ends 600
  // minutes after the start, and `eventPath` contains the start so it differs from message to
  // message.
  int64_t starts = now_ms() + spec.starts_in;
  nlohmann::json event = {{"title", spec.title},
                          {"startsAt", starts},
                          {"endsAt", starts + 30 * kMinute},
                          {"todayEndsAt", starts + 600 * kMinute},
                          {"joinLabel", "Join the call"},
                          {"whenLabel", "10:00 - 10:30"},
                          {"timeLabel", "10:00"},
                          {"dateTimeLabel", "Mon 10:00"},
                          {"eventPath", "/app/events/" + std::to_string(starts)}};
  // With no `joinUrl` the join row is disabled (see `event_rows`); with one, a click passes this
  // URL to `xdg-open`.
  if (spec.with_link) event["joinUrl"] = "https://meet.example/abc";
  return {{"kind", "next"}, {"event", event}, {"syncedLabel", "9:41"}, {"words", w}};
}

// Sends a menu-bar message from the page in the main window through the
// command bridge; "resolved" or "rejected: REASON".
std::string send(const Pelko& pelko, const nlohmann::json& payload) {
  // The dumped JSON is valid JavaScript, so the payload is spliced in as an object literal.
  nlohmann::json answer = pelko.eval(
      "main",
      "try { await window.__PELKO__.invoke('set_menu_bar_state', {payload: " + payload.dump() +
          "}); return 'resolved'; } catch (e) { return 'rejected: ' + e; }");
  // Any non-string answer is dumped as JSON, so an unexpected result still appears in the failed
  // comparison.
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

// pelko with the main window on an own page that sends no messages of its own.
void to_quiet_page(const Pelko& pelko) {
  // Waiting for /app first lets the application page load before the test navigates away. An
  // ASSERT here returns only from this helper.
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "location.href = '/test/echo'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/test/echo"));
}

std::vector<std::string> footer(const nlohmann::json& w) {
  // Every status menu ends with these four rows: open, settings with its shortcut, a separator,
  // and quit with its shortcut.
  return {"open-app:" + word(w, "openApp"), "settings:" + word(w, "settings") + "[Control+comma]",
          "-", "quit:" + word(w, "quit") + "[Control+q]"};
}

std::vector<std::string> rows_then_footer(std::vector<std::string> rows, const nlohmann::json& w) {
  // A separator is added only when rows come before the footer, so an empty list produces the
  // footer alone.
  if (!rows.empty()) rows.push_back("-");
  for (const std::string& r : footer(w))
    rows.push_back(r);
  return rows;
}

std::vector<std::string> event_rows(const nlohmann::json& w, bool with_link) {
  // The first three rows are disabled text. The join row is enabled only when the event has a
  // link; otherwise it shows the `joinMissing` word, disabled.
  return {"text-0:" + word(w, "nextHeading") + "(disabled)", "text-1:Standup(disabled)",
          "text-2:10:00 - 10:30(disabled)",
          with_link ? "join:Join the call" : "join:" + word(w, "joinMissing") + "(disabled)",
          "open-event:" + word(w, "openEvent")};
}

// The item registered with `watcher` by pelko, once it has.
std::string registered_service(const Watcher& watcher) {
  // The unique name is resolved before waiting, so what is compared is pelko's connection and not
  // the well-known name.
  std::string owner = owner_of(kPelkoName);
  // EXPECT rather than ASSERT, so the owner is still returned and later checks report what
  // follows.
  EXPECT_TRUE(eventually([&] {
    auto r = watcher.registered();
    return std::find(r.begin(), r.end(), owner) != r.end();
  })) << "pelko did not register with the watcher";
  return owner;
}

std::string menu_path(const std::string& service) {
  auto properties = item_properties(service);
  // The item's Menu property is the object path of its dbusmenu; `at` throws when the item lacks
  // one.
  std::string path = g_variant_get_string(properties.at("Menu"), nullptr);
  release(properties);
  return path;
}

// pelko with a watcher on the bus, its main window on a quiet page, and the
// item it registered with its menu.
struct Desktop {
  // Declared before `pelko`, so the watcher is on the bus when pelko starts and is destroyed only
  // after pelko.
  Watcher watcher;
  Pelko pelko;
  std::string service;
  std::string path;
  Desktop() {
    to_quiet_page(pelko);
    service = registered_service(watcher);
    path = menu_path(service);
  }
};

// ---- the status item -------------------------------------------------------------

TEST(StatusItem, RegistersWhenAWatcherComesAndAgainAfterItRestarts) {
  // pelko starts while no watcher is on the bus.
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  const std::string owner = owner_of(kPelkoName);
  // No watcher so far: pelko runs on, and registers when one comes.
  {
    Watcher first;
    EXPECT_EQ(registered_service(first), owner);
    // The pause leaves time for a duplicate registration to arrive before the list is checked for
    // exactly one entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(first.registered(), std::vector<std::string>{owner}) << "registered once";
  }
  // The first watcher's end released the watcher name, so this second one can take it; pelko must
  // register again with it.
  Watcher second;
  EXPECT_EQ(registered_service(second), owner);
  EXPECT_TRUE(pelko.running());
}

TEST(StatusItem, PropertiesAreWhatAPanelNeeds) {
  Watcher watcher;
  Pelko pelko;
  const std::string service = registered_service(watcher);
  // Each test starts its own pelko, so these are the properties before any menu-bar message.
  auto p = item_properties(service);
  auto text = [&](const char* name) { return std::string(g_variant_get_string(p.at(name), nullptr)); };
  EXPECT_EQ(text("Id"), "menu-bar");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Title"), "pelko");
  EXPECT_EQ(text("XAyatanaLabelGuide"), "");
  EXPECT_TRUE(g_variant_get_boolean(p.at("ItemIsMenu")));
  EXPECT_TRUE(g_variant_is_object_path(text("Menu").c_str()));
  // An uninstalled build names no theme icon: the drawn pixels alone.
  EXPECT_EQ(text("IconName"), "");
  EXPECT_EQ(text("IconThemePath"), "");

  // One 32 x 32 pixmap, ARGB32 in network byte order: alpha first, then black.
  GVariant* pixmaps = p.at("IconPixmap");
  ASSERT_STREQ(g_variant_get_type_string(pixmaps), "a(iiay)");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width;
  gint32 height;
  GVariant* bytes;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  gsize size;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, 32u * 32 * 4);
  size_t opaque = 0;
  bool only_black = true;
  // Each pixel is four bytes: byte i is alpha and bytes i+1 to i+3 are red, green and blue. Pixels
  // must be fully transparent or opaque, with no colour.
  for (size_t i = 0; i < size; i += 4) {
    opaque += argb[i] == 255;
    only_black = only_black && (argb[i] == 0 || argb[i] == 255) && argb[i + 1] == 0 &&
                 argb[i + 2] == 0 && argb[i + 3] == 0;
  }
  EXPECT_TRUE(only_black);
  // 24 × 21 − 20 × 14 + 4 × 4 = 504 − 280 + 16 = 240 opaque pixels.
  EXPECT_EQ(opaque, 24u * 21 - 20 * 14 + 4 * 4);  // the calendar's frame and its two rings
  // Pixels are stored row by row, so (x, y) begins at byte (y × 32 + x) × 4.
  auto alpha = [&](int x, int y) { return argb[(y * 32 + x) * 4]; };
  EXPECT_EQ(alpha(4, 7), 255);
  EXPECT_EQ(alpha(10, 3), 255);
  EXPECT_EQ(alpha(6, 12), 0);
  EXPECT_EQ(alpha(0, 0), 0);
  g_variant_unref(bytes);
  release(p);
}

TEST(StatusItem, EachKindOfMessageGivesItsRowsAndLabel) {
  Desktop desktop;
  const Pelko& pelko = desktop.pelko;
  const std::string& service = desktop.service;
  const std::string& path = desktop.path;
  const nlohmann::json ja = japanese_words();
  const nlohmann::json en = english_words();
  auto around = [](const nlohmann::json& w, const std::string& label) {
    return replaced(word(w, "voiceOverLabel"), "{label}", label);
  };
  // The read-failed text with the synced time 9:41 from the messages.
  const std::string failed = replaced(word(ja, "readFailed"), "{time}", "9:41");
  const std::string ja_title = replaced(word(ja, "in"), "{minutes}", "15") + " · Standup";
  const std::string en_title = "in 15 min · Standup";
  struct Step {
    std::string name;
    nlohmann::json payload;
    std::string label;
    std::string tooltip;
    std::vector<std::string> rows;
  };
  // The steps run in order and each one starts from the state the previous one left. The first
  // offline step keeps the event cached by the two next-event steps, and the second follows
  // "nothing", so it has no event and an empty label.
  const std::vector<Step> steps = {
      {"next event", next_message({}), ja_title, around(ja, ja_title),
       rows_then_footer(event_rows(ja, true), ja)},
      {"next event without a link", next_message({.with_link = false}), ja_title,
       around(ja, ja_title), rows_then_footer(event_rows(ja, false), ja)},
      {"offline with the event cached", {{"kind", "offline"}, {"words", ja}}, ja_title,
       around(ja, ja_title),
       [&] {
         auto rows = event_rows(ja, false);
         rows.push_back("text-5:" + failed + "(disabled)");
         rows.push_back("text-6:" + word(ja, "readFailedBody") + "(disabled)");
         return rows_then_footer(rows, ja);
       }()},
      {"nothing", {{"kind", "none"}, {"syncedLabel", "9:41"}, {"words", ja}}, "",
       word(ja, "voiceOverLabelNone"),
       rows_then_footer({"text-0:" + word(ja, "none") + "(disabled)"}, ja)},
      {"offline with a synced label", {{"kind", "offline"}, {"words", ja}}, "", around(ja, failed),
       rows_then_footer({"text-0:" + failed + "(disabled)",
                         "text-1:" + word(ja, "readFailedBody") + "(disabled)"},
                        ja)},
      {"signed out", {{"kind", "signedOut"}, {"words", ja}}, word(ja, "signedOutTitle"),
       around(ja, word(ja, "signedOutTitle")),
       rows_then_footer({"text-0:" + word(ja, "signedOutHeading") + "(disabled)",
                         "text-1:" + word(ja, "signedOutBody") + "(disabled)",
                         "sign-in:" + word(ja, "signIn")},
                        ja)},
      {"words in another language", next_message({}, en), en_title, around(en, en_title),
       rows_then_footer(event_rows(en, true), en)},
  };
  for (const Step& step : steps) {
    // An ASSERT, so a rejected step stops the test before its expectations are checked against old
    // state.
    ASSERT_EQ(send(pelko, step.payload), "resolved") << step.name;
    // The call resolves once the item has been refreshed: no waiting.
    EXPECT_EQ(string_property(service, "XAyatanaLabel"), step.label) << step.name;
    EXPECT_EQ(tooltip(service), step.tooltip) << step.name;
    EXPECT_EQ(texts(menu_rows(service, path)), step.rows) << step.name;
  }

  // A message that cannot be read changes nothing.
  nlohmann::json too_long = next_message({.title = std::string(501, 'a')});
  EXPECT_EQ(send(pelko, too_long),
            "rejected: invalid args `payload` for command `set_menu_bar_state`: text too long");
  // The label and rows stay as the last step left them, the English next-event message.
  EXPECT_EQ(string_property(service, "XAyatanaLabel"), en_title);
  EXPECT_EQ(texts(menu_rows(service, path)), steps.back().rows);
}

// Signals `sender` sent with `member` since `from` (an index into signals()).
size_t count_since(const Watcher& watcher, size_t from, const std::string& sender,
                   const std::string& member) {
  auto all = watcher.signals();
  // `from` is clamped to the list's size, and an empty `member` counts every signal from the
  // sender.
  return std::count_if(all.begin() + std::min(from, all.size()), all.end(),
                       [&](const Watcher::Signal& s) {
                         return s.sender == sender && (member.empty() || s.member == member);
                       });
}

// The CPU time each of pelko's threads has run so far, in nanoseconds, by
// thread id (the scheduler's count, finer than the clock ticks of /proc/PID/stat).
std::map<std::string, uint64_t> cpu_ns(pid_t pid) {
  std::map<std::string, uint64_t> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    // The first field of schedstat is the thread's run time in nanoseconds. A thread that ends
    // between the listing and the read fails the read and is skipped.
    std::ifstream in(task.path() / "schedstat");
    uint64_t ran = 0;
    if (in >> ran) threads[task.path().filename().string()] = ran;
  }
  return threads;
}

// The CPU time pelko's threads ran between two readings of cpu_ns (threads
// that ended in between are left out).
uint64_t cpu_ns_between(const std::map<std::string, uint64_t>& before,
                        const std::map<std::string, uint64_t>& after) {
  uint64_t total = 0;
  for (const auto& [thread, ran] : after) {
    auto earlier = before.find(thread);
    // A thread seen only afterwards counts in full. One whose count went down contributes nothing.
    // With before {a: 100} and after {a: 150, b: 30}, the total is 50 + 30 = 80.
    total += ran - (earlier == before.end() ? 0 : std::min(earlier->second, ran));
  }
  return total;
}

TEST(StatusItem, TheCountdownMovesOnThePeriodicRefreshAndOnlyTheLabelChanges) {
  Desktop desktop;
  const Watcher& watcher = desktop.watcher;
  const Pelko& pelko = desktop.pelko;
  const std::string& service = desktop.service;
  const std::string& path = desktop.path;
  const nlohmann::json ja = japanese_words();
  auto title = [&](int minutes) {
    return replaced(word(ja, "in"), "{minutes}", std::to_string(minutes)) + " · Standup";
  };
  // 5.5 minutes and 4 seconds ahead: 6 minutes now, 5 once 4 seconds have passed.
  const size_t layouts = watcher.count(service, "LayoutUpdated");
  ASSERT_EQ(send(pelko, next_message({.starts_in = 5 * kMinute + 30'000 + 4'000})), "resolved");
  ASSERT_EQ(string_property(service, "XAyatanaLabel"), title(6));
  const auto rows = texts(menu_rows(service, path));
  // The message's new rows are announced (the menu library does it when idle).
  ASSERT_TRUE(eventually([&] { return watcher.count(service, "LayoutUpdated") > layouts; }));
  // The pause lets the signals for the message arrive before `from` is taken, so they are not
  // counted against the countdown.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t from = watcher.signals().size();

  // The label must change to 5 minutes with no further message, within 30 seconds.
  ASSERT_TRUE(eventually([&] { return string_property(service, "XAyatanaLabel") == title(5); },
                         std::chrono::seconds(30)))
      << "the countdown did not move without a message";
  EXPECT_EQ(tooltip(service), replaced(word(ja, "voiceOverLabel"), "{label}", title(5)));
  EXPECT_EQ(texts(menu_rows(service, path)), rows);
  // The pause lets signals from the refresh arrive before they are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(count_since(watcher, from, service, "XAyatanaNewLabel"), 1u);
  EXPECT_EQ(count_since(watcher, from, service, "NewToolTip"), 1u);
  EXPECT_EQ(count_since(watcher, from, service, "LayoutUpdated"), 0u);
  // An empty member counts every signal from the item, so the refresh sent exactly the label and
  // tooltip signals and no layout change.
  EXPECT_EQ(count_since(watcher, from, service, ""), 2u) << "only the label and the tooltip";

  // Figures: what periodic refreshes that change nothing cost, over 10 seconds
  // (5 refreshes in a test build): signals on the bus and pelko's CPU time.
  const size_t quiet_from = watcher.signals().size();
  const auto cpu_before = cpu_ns(pelko.pid());
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Only pelko's own threads are read, and threads that ended during the interval are not counted.
  const uint64_t cpu = cpu_ns_between(cpu_before, cpu_ns(pelko.pid()));
  const size_t quiet_signals = count_since(watcher, quiet_from, service, "");
  EXPECT_EQ(quiet_signals, 0u) << "a refresh that changes nothing sends nothing";
  std::cout << "measured: " << quiet_signals << " D-Bus signals and "
            << static_cast<double>(cpu) / 1e6 << " ms of CPU time in all of pelko's threads over "
            << seconds
            << " s of periodic refreshes with unchanged rows and label (WebKit's processes not "
               "counted)\n";
}

TEST(StatusItem, TheNewLabelIsOnTheBusSoonAfterThePageSendsIt) {
  Desktop desktop;
  const Watcher& watcher = desktop.watcher;
  const Pelko& pelko = desktop.pelko;
  const std::string& service = desktop.service;
  std::vector<double> delays;
  for (int i = 0; i < 10; ++i) {
    // A different title each round, so each signal can be matched to the message that caused it.
    std::string title = "Standup " + std::to_string(i);
    const size_t from = watcher.signals().size();
    const auto sent = Clock::now();
    ASSERT_EQ(send(pelko, next_message({.title = title})), "resolved");
    std::optional<Clock::time_point> seen;
    ASSERT_TRUE(eventually([&] {
      auto all = watcher.signals();
      for (size_t s = from; s < all.size(); ++s) {
        // The last matching signal since `from` sets `seen`.
        if (all[s].sender == service && all[s].member == "XAyatanaNewLabel" &&
            all[s].label.find(title) != std::string::npos)
          seen = all[s].at;
      }
      return seen.has_value();
    }));
    delays.push_back(std::chrono::duration<double, std::milli>(*seen - sent).count());
  }
  std::sort(delays.begin(), delays.end());
  // With ten delays sorted, index 5 is taken as the median.
  std::cout << "measured: from the page's command (sent by the test through the inspection "
               "interface) to the new label on the bus: median "
            << delays[delays.size() / 2] << " ms, slowest " << delays.back() << " ms of "
            << delays.size() << "\n";
}

TEST(StatusItem, ClicksOverDBusReachTheMenuHandler) {
  // Created before Desktop, so pelko starts with the logging `xdg-open` first on PATH. It is
  // destroyed after pelko, which then restores PATH.
  Opener opener;
  Desktop desktop;
  const Pelko& pelko = desktop.pelko;
  const std::string& service = desktop.service;
  const std::string& path = desktop.path;
  nlohmann::json message = next_message({});
  const std::string event_path = message["event"]["eventPath"];
  ASSERT_EQ(send(pelko, message), "resolved");

  // Open-event goes to the event's own page, settings goes to the settings page, and join hands
  // the link to `xdg-open`.
  click(service, path, "open-event");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + event_path)) << pelko.url();
  click(service, path, "settings");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app/settings/display")) << pelko.url();
  click(service, path, "join");
  EXPECT_TRUE(eventually([&] { return opener.has("[https://meet.example/abc]"); }))
      << opener.calls().size();

  // A disabled row does nothing, also when a bus client clicks it.
  pelko.eval("main", "location.href = '/test/echo'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/test/echo"));
  // Without a link the join row is disabled; `text-0` is disabled in every event layout.
  ASSERT_EQ(send(pelko, next_message({.with_link = false})), "resolved");
  const size_t opened = opener.calls().size();
  const auto loads = pelko.window("main")["pageLoads"];
  click(service, path, "join");
  click(service, path, "text-0");
  // The pause gives a wrongly handled click time to act before the log, the URL and the load count
  // are compared.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(opener.calls().size(), opened);
  EXPECT_EQ(pelko.url(), base_origin() + "/test/echo");
  EXPECT_EQ(pelko.window("main")["pageLoads"], loads);

  click(service, path, "quit");
  // Quit must end the process with exit status 0, not just close the window.
  ASSERT_TRUE(eventually([&] { return pelko.ended().has_value(); }));
  int status = *pelko.ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- the application menu ----------------------------------------------------------

// The application's menu bar as GTK exports it over org.gtk.Menus:
// "TITLE{LABEL[ACCEL] | LABEL | - | ...} | TITLE{...}", sections parted by "-".
class ExportedMenu {
 public:
  // Subscribes to group 0, collects every group that a section or submenu refers to, and calls
  // Start again for groups not yet asked for until no new group appears. End then unsubscribes
  // from all of them.
  ExportedMenu() {
    std::set<guint32> asked;
    std::set<guint32> wanted = {0};
    while (wanted != asked) {
      std::vector<guint32> batch;
      for (guint32 g : wanted)
        if (!asked.count(g)) batch.push_back(g);
      for (guint32 g : batch)
        asked.insert(g);
      GVariant* reply = call(kPelkoName, kMenubarPath, "org.gtk.Menus", "Start", groups(batch),
                             "(a(uuaa{sv}))");
      GVariant* menus = g_variant_get_child_value(reply, 0);
      for (size_t i = 0; i < g_variant_n_children(menus); ++i) {
        guint32 group;
        guint32 menu;
        GVariant* items;
        g_variant_get_child(menus, i, "(uu@aa{sv})", &group, &menu, &items);
        // Items are stored by (group, menu), the reference that sections and submenus carry.
        auto& list = menus_[{group, menu}];
        for (size_t k = 0; k < g_variant_n_children(items); ++k) {
          GVariant* item = g_variant_get_child_value(items, k);
          GVariantDict dict;
          g_variant_dict_init(&dict, item);
          Item made;
          const char* text = nullptr;
          if (g_variant_dict_lookup(&dict, "label", "&s", &text)) made.label = text;
          if (g_variant_dict_lookup(&dict, "accel", "&s", &text)) made.accel = text;
          guint32 g;
          guint32 m;
          if (g_variant_dict_lookup(&dict, ":section", "(uu)", &g, &m)) {
            made.section = {g, m};
            wanted.insert(g);
          }
          if (g_variant_dict_lookup(&dict, ":submenu", "(uu)", &g, &m)) {
            made.submenu = {g, m};
            wanted.insert(g);
          }
          g_variant_dict_clear(&dict);
          g_variant_unref(item);
          list.push_back(made);
        }
        g_variant_unref(items);
      }
      g_variant_unref(menus);
      g_variant_unref(reply);
    }
    std::vector<guint32> all(asked.begin(), asked.end());
    g_variant_unref(call(kPelkoName, kMenubarPath, "org.gtk.Menus", "End", groups(all)));
  }

  // Rendering starts from menu 0 of group 0, the menu bar itself.
  std::string text() const { return render({0, 0}); }

 private:
  static constexpr const char* kMenubarPath = "/app/pelko/desktop/menus/menubar";
  using Ref = std::pair<guint32, guint32>;
  struct Item {
    std::string label;
    std::string accel;
    std::optional<Ref> section;
    std::optional<Ref> submenu;
  };

  // The arguments of Start and End: the groups subscribed to.
  static GVariant* groups(const std::vector<guint32>& ids) {
    // Start and End both take a single array of group ids as their argument.
    return g_variant_new("(@au)", g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, ids.data(),
                                                            ids.size(), sizeof(guint32)));
  }

  std::string render(Ref ref) const {
    auto found = menus_.find(ref);
    // "?" marks a reference that was never received, which makes the text differ from what the
    // test expects.
    if (found == menus_.end()) return "?";
    std::string out;
    bool sections = false;
    for (const Item& item : found->second) {
      // Once a section has been rendered, each following section is set off by " | - | ". For a
      // menu made of sections [About] and [Settings], the text is "About | - |
      // Settings[<Control>comma]".
      if (!out.empty()) out += sections && item.section ? " | - | " : " | ";
      if (item.section) {
        sections = true;
        out += render(*item.section);
      } else {
        out += item.label;
        if (!item.accel.empty()) out += "[" + item.accel + "]";
        // A submenu is rendered inside braces after its label, for example "File{…[<Control>w]}".
        if (item.submenu) out += "{" + render(*item.submenu) + "}";
      }
    }
    return out;
  }

  std::map<Ref, std::vector<Item>> menus_;
};

TEST(AppMenu, FollowsThePagesWordsAndIsRebuiltOnlyWhenTheyChange) {
  Pelko pelko;
  to_quiet_page(pelko);
  const nlohmann::json ja = japanese_words();
  const nlohmann::json en = english_words();
  // Back to the Japanese defaults, whatever the application page sent.
  ASSERT_EQ(send(pelko, next_message({}, ja)), "resolved");
  std::string menu = ExportedMenu().text();
  EXPECT_EQ(menu.rfind("pelko{" + word(ja, "about") + " | - | " + word(ja, "settings") +
                           "[<Control>comma] | - | " + word(ja, "hide"),
                       0),
            0u)
      << menu;
  EXPECT_NE(menu.find(" | " + word(ja, "file") + "{" + word(ja, "closeWindow") + "[<Control>w]}"),
            std::string::npos)
      << menu;
  EXPECT_NE(menu.find(" | " + word(ja, "window") + "{" + word(ja, "minimize")), std::string::npos)
      << menu;

  struct Step {
    std::string name;
    nlohmann::json words;
    int rebuilds;
  };
  nlohmann::json only_in = ja;
  // Only this one key differs from the Japanese words, yet the step still expects one rebuild.
  only_in["in"] = "あと {minutes} 分";
  const std::vector<Step> steps = {
      {"the same words", ja, 0},       {"another language", en, 1}, {"the same again", en, 0},
      {"back to Japanese", ja, 1},     {"only `in` changes", only_in, 1},
      {"the same again", only_in, 0},
  };
  for (const Step& step : steps) {
    // `installs` counts how many times pelko has set up the application menu, so the difference is
    // the number of rebuilds that one message caused.
    int before = pelko.app_menu()["installs"];
    ASSERT_EQ(send(pelko, next_message({}, step.words)), "resolved") << step.name;
    EXPECT_EQ(pelko.app_menu()["installs"].get<int>() - before, step.rebuilds) << step.name;
    // The menu is read from the bus again after each step, so the exported words must follow the
    // message and not just the counter.
    std::string exported = ExportedMenu().text();
    EXPECT_EQ(exported.rfind("pelko{" + word(step.words, "about") + " | - | " +
                                 word(step.words, "settings") + "[<Control>comma]",
                             0),
              0u)
        << step.name << ": " << exported;
    EXPECT_NE(exported.find(" | " + word(step.words, "file") + "{"), std::string::npos)
        << step.name << ": " << exported;
  }
}

// The menu bar is shown in the main window, above the page.
TEST(AppMenu, IsShownAboveThePageInTheMainWindow) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  double top = -1;
  EXPECT_TRUE(eventually([&] {
    for (const auto& w : pelko.windows()) {
      if (w["label"] == "main") top = w["pageTop"].get<double>();
    }
    // A page top above zero means something, the menu bar, occupies the window above the page.
    return top > 0;
  })) << "the page begins " << top << " px below the window's top";
}

TEST(AppMenu, TheSettingsItemOpensTheSettingsPage) {
  Pelko pelko;
  to_quiet_page(pelko);
  // The menu item's action, as the menu bar activates it.
  GVariant* target[] = {g_variant_new_variant(g_variant_new_string("settings"))};
  g_variant_unref(call(kPelkoName, "/app/pelko/desktop", "org.gtk.Actions", "Activate",
                       g_variant_new("(s@av@a{sv})", "menu-item",
                                     g_variant_new_array(G_VARIANT_TYPE_VARIANT, target, 1),
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))));
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app/settings/display")) << pelko.url();
}

}  // namespace
}  // namespace pelko::testing
