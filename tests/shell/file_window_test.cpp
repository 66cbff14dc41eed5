// Whole-program tests of new-window requests, file windows and their
// downloads: the real pelko and WebKit, with stand-ins for the desktop around
// them: an `xdg-open` on PATH that notes what it was asked to open, an
// org.freedesktop.FileManager1 on the private session bus that notes what it
// was asked to show, and a HOME of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/pelko_process.h"
#include "tests/shell/stand_ins.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

// org.freedesktop.FileManager1 on the session bus, on a connection and a
// thread of its own: notes the URIs of every ShowItems call and answers it.
class FileManager {
 public:
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)XML";

  void on_call(const std::string& method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
    if (method == "ShowItems") {
      GVariantIter* uris;
      const char* startup;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const char* uri;
      std::lock_guard lock(mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri))
        shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  // Last: it serves calls from its own thread until it goes, first.
  BusService service_{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kXml,
                      [this](const std::string& method, GVariant* parameters,
                             GDBusMethodInvocation* invocation) {
                        on_call(method, parameters, invocation);
                      }};
};

// The labels of the file windows that are open.
std::vector<nlohmann::json> file_windows(const Pelko& pelko) {
  std::vector<nlohmann::json> found;
  for (const auto& w : pelko.windows()) {
    if (w["label"].get<std::string>().rfind("file-", 0) == 0) found.push_back(w);
  }
  return found;
}

// Asks the app page in the main window for a new window on `address`, with a
// link that opens a new window or with window.open.
void request_new_window(const Pelko& pelko, const std::string& address, bool by_link) {
  if (by_link) {
    pelko.eval("main", std::string(kWhenParsed) +
                           "const a = document.createElement('a'); a.href = " + js(address) +
                           "; a.target = '_blank'; a.textContent = 'x'; document.body.append(a); "
                           "a.click(); a.remove(); return null");
  } else {
    pelko.eval("main", "window.open(" + js(address) + "); return null");
  }
}

std::string files(const std::string& name) {
  return base_origin() + "/api/files/" + name;
}

// A new-window request that goes outside reaches the opener; one that goes
// nowhere does not. Each "nowhere" case is followed by two requests that do go
// outside, one after the other, so that a call it caused would have been
// noted before them.
TEST(NewWindows, OwnFilesOpenFileWindowsAndOtherLinksGoOutsideOrNowhere) {
  Opener opener;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  std::string other = "http://127.0.0.1:" + std::string(std::getenv("PELKO_DEMO_PORT"));
  const struct {
    std::string requested;
    std::string opened;  // the opener's line; empty: nothing
  } cases[] = {
      {base_origin() + "/app/events/1700000000000",
       "[" + base_origin() + "/app/events/1700000000000]"},
      {base_origin() + "/api/files/", "[" + base_origin() + "/api/files/]"},
      {"https://meet.example", "[https://meet.example/]"},
      {"HTTPS://Meet.Example/a b?x=\"1\"", "[https://meet.example/a%20b?x=%221%22]"},
      // The page's own parser resolves what it is given: a text that starts
      // with "-" is a relative address at the page's origin, and control
      // characters are removed or percent-encoded, before pelko sees them.
      {"-https://meet.example/", "[" + base_origin() + "/-https://meet.example/]"},
      {"https://meet.example/a\tb\u0085c", "[https://meet.example/ab%C2%85c]"},
      {other + "/test/echo", ""},
      {"http://elsewhere.example/", ""},
      {"mailto:someone@example.com", ""},
      {"data:text/html,<p>hi", ""},
      {"file:///etc/passwd", ""},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", ""},
  };
  int sentinel = 0;
  for (bool by_link : {true, false}) {
    for (const auto& c : cases) {
      std::string where = c.requested + (by_link ? " (link)" : " (window.open)");
      size_t before = opener.calls().size();
      request_new_window(pelko, c.requested, by_link);
      if (!c.opened.empty()) {
        EXPECT_TRUE(eventually([&] { return opener.calls().size() > before; })) << where;
        std::vector<std::string> calls = opener.calls();
        ASSERT_EQ(calls.size(), before + 1) << where;
        EXPECT_EQ(calls.back(), c.opened) << where;
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        std::string mark = "https://sentinel.example/" + std::to_string(++sentinel);
        request_new_window(pelko, mark, by_link);
        EXPECT_TRUE(eventually([&] { return opener.has("[" + mark + "]"); })) << where;
      }
      EXPECT_EQ(opener.calls().size(), before + 2) << where;
      EXPECT_TRUE(file_windows(pelko).empty()) << where;
    }
  }
  // The main window stayed on its page, and no window of WebKit's own opened.
  EXPECT_EQ(pelko.url(), base_origin() + "/app");
  EXPECT_EQ(pelko.windows().size(), 1u);
}

TEST(NewWindows, AFileWindowShowsItsFileLoadsOnlyOwnFilesAndCloses) {
  Opener opener;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // Shown in the window (no attachment), so that no download ends it.
  std::string file = files("notes.txt?inline=1");
  request_new_window(pelko, file, true);
  std::string label;
  ASSERT_TRUE(eventually([&] {
    auto found = file_windows(pelko);
    if (found.size() != 1 || found[0]["url"] != file) return false;
    label = found[0]["label"];
    return true;
  }));
  EXPECT_EQ(label.size(), 5 + 13u) << label;  // "file-" and the milliseconds
  EXPECT_EQ(pelko.url(), base_origin() + "/app");
  ASSERT_TRUE(eventually([&] {
    return pelko.eval(label, "return document.body.textContent")
               .get<std::string>()
               .rfind("pelko demo file notes.txt", 0) == 0;
  }));

  // Its pages carry no globals of the main window.
  EXPECT_EQ(pelko.eval(label, "return typeof window.__PELKO_BASE__"), "undefined");

  // Refused: the main application and other origins. The file stays.
  pelko.eval(label, "window.__marker = 'kept'; return null");
  for (std::string refused :
       {base_origin() + "/app", std::string("https://127.0.0.1:9/x"), files("a/b")}) {
    pelko.eval(label, "location.href = " + js(refused) + "; return null");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(pelko.url(label), file) << refused;
    EXPECT_EQ(pelko.eval(label, "return window.__marker"), "kept") << refused;
  }
  // Another own file loads in it.
  std::string next = files("next.txt?inline=1");
  pelko.eval(label, "location.href = " + js(next) + "; return null");
  EXPECT_TRUE(pelko.wait_for_url(next, label));

  // A file window's own new-window requests follow the same rules.
  request_new_window(pelko, "https://meet.example/from-file", false);
  EXPECT_TRUE(eventually([&] { return opener.has("[https://meet.example/from-file]"); }));

  pelko.close(label);
  EXPECT_TRUE(eventually([&] { return pelko.window(label).is_null(); }));
  EXPECT_FALSE(pelko.window("main").is_null());
}

// A HOME of the test's own with an empty Downloads folder.
class Home {
 public:
  Home() : dir_(fresh_dir("home")), home_("HOME", dir_), config_("XDG_CONFIG_HOME", std::nullopt) {
    fs::create_directories(downloads());
  }
  std::string downloads() const { return dir_ + "/Downloads"; }
  const std::string& dir() const { return dir_; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads()))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string dir_;
  EnvSetting home_;
  EnvSetting config_;
};

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// The contents the demo sends for a file called `name` (its file_body).
std::string demo_file(const std::string& name) {
  return "pelko demo file " + name + "\nThe demo application sent this as a download.\n";
}

const std::string kFailureWord = "ファイルを保存できませんでした。もう一度開いてください。";

// Opens a file window on `address` from the app page and waits until its
// download has ended: saved (`saved` holds, and the window is gone) or failed
// (a file window shows the failure word, and stays). A saved download's window
// may come and go between two looks, so its end is seen by what it left.
struct Download {
  std::string label;  // the failed window's
  bool closed = false;
};

Download download(const Pelko& pelko, const std::string& address,
                  const std::function<bool()>& saved) {
  request_new_window(pelko, address, false);
  Download result;
  EXPECT_TRUE(eventually([&] {
    if (pelko.downloads()["running"] != 0) return false;
    auto windows = file_windows(pelko);
    for (const auto& w : windows) {
      if (w["title"] == kFailureWord) {
        result.label = w["label"];
        return true;
      }
    }
    return result.closed = windows.empty() && saved();
  })) << address;
  return result;
}

TEST(Downloads, ASavedFileIsShownInTheFileManagerAndItsWindowCloses) {
  Home home;
  Opener opener;
  FileManager manager;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));

  Download first =
      download(pelko, files("report.txt"), [&] { return manager.shown().size() == 1; });
  EXPECT_TRUE(first.closed);
  std::string saved = home.downloads() + "/report.txt";
  EXPECT_EQ(read_file(saved), demo_file("report.txt"));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{file_uri(saved)});

  // The same name again: the first file is kept, the new one gets " (1)".
  std::ofstream(saved) << "mine";
  Download second =
      download(pelko, files("report.txt"), [&] { return manager.shown().size() == 2; });
  EXPECT_TRUE(second.closed);
  EXPECT_EQ(read_file(saved), "mine");
  std::string numbered = home.downloads() + "/report (1).txt";
  EXPECT_EQ(read_file(numbered), demo_file("report.txt"));
  EXPECT_EQ(manager.shown().back(), file_uri(numbered));
  EXPECT_EQ(home.entries(), (std::set<std::string>{"report.txt", "report (1).txt"}));
  EXPECT_TRUE(opener.calls().empty());
}

TEST(Downloads, WithoutAFileManagerTheFolderOpens) {
  Home home;
  Opener opener;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  EXPECT_TRUE(download(pelko, files("plain.txt"), [&] { return !opener.calls().empty(); }).closed);
  EXPECT_EQ(read_file(home.downloads() + "/plain.txt"), demo_file("plain.txt"));
  EXPECT_EQ(opener.calls(), std::vector<std::string>{"[" + home.downloads() + "]"});
}

// Whatever name the server gives, the file lands in Downloads as one visible
// file, and nothing is written anywhere else.
TEST(Downloads, HostileNamesStayInsideDownloads) {
  Home home;
  FileManager manager;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  const std::string names[] = {
      "..%2Fx",
      "%2Fetc%2Fpelko-x",
      "..%2F..%2F..%2Fpelko-y",
      "a%0Ab.txt",
      ".hidden",
      "..",
      "%2E%2E%2F%2E%2Ehidden",
      "a%5Cb.txt",
      "%0D%0A%09",
      "dir%2F",
  };
  std::set<std::string> before_home;
  for (const auto& e : fs::directory_iterator(home.dir()))
    before_home.insert(e.path().filename().string());
  for (const std::string& name : names) {
    std::set<std::string> before = home.entries();
    size_t shown = manager.shown().size();
    Download d = download(pelko, files("served.bin?filename=" + name),
                          [&] { return manager.shown().size() == shown + 1; });
    EXPECT_TRUE(d.closed) << name;
    std::set<std::string> after = home.entries();
    ASSERT_EQ(after.size(), before.size() + 1) << name;
    std::string added;
    for (const auto& n : after)
      if (!before.count(n)) added = n;
    EXPECT_NE(added[0], '.') << name << " -> " << added;
    for (char ch : added)
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f && ch != '/' && ch != '\\')
          << name << " -> " << added;
    EXPECT_EQ(read_file(home.downloads() + "/" + added), demo_file("served.bin")) << name;
  }
  std::set<std::string> after_home;
  for (const auto& e : fs::directory_iterator(home.dir()))
    after_home.insert(e.path().filename().string());
  EXPECT_EQ(after_home, before_home);
  EXPECT_FALSE(fs::exists("/etc/pelko-x"));
  EXPECT_FALSE(fs::exists(home.dir() + "/x"));
}

// A download whose server goes away part-way: the window shows the failure
// word as its title and its text, and nothing is left under the file's name.
TEST(Downloads, AFailureShowsTheWordAndLeavesNoPartialFile) {
  Home home;
  FileManager manager;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  const std::string& word = kFailureWord;
  Download d =
      download(pelko, files("broken.bin?size=2000000&dropAfter=300000"), [] { return false; });
  ASSERT_FALSE(d.closed);
  EXPECT_TRUE(
      eventually([&] { return pelko.eval(d.label, "return document.body.textContent") == word; }));
  EXPECT_EQ(pelko.eval(d.label, "return document.body.children.length"), 0);  // plain text
  EXPECT_TRUE(eventually([&] { return home.entries().empty(); }))
      << "left in Downloads: " << *home.entries().begin();
  EXPECT_TRUE(manager.shown().empty());
  // The window stays until the user closes it.
  pelko.close(d.label);
  EXPECT_TRUE(eventually([&] { return pelko.window(d.label).is_null(); }));
}

// The failure word the page sent in its words is shown exactly as sent: quotes,
// a backslash, a line break and markup are text, not script or elements.
TEST(Downloads, AFailureShowsThePagesOwnWordLiterally) {
  Home home;
  FileManager manager;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // A page of the application's own that sends no menu-bar messages itself.
  pelko.eval("main", "location.href = '/test/echo'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/test/echo"));

  std::ifstream in(std::string(PELKO_SOURCE_DIR) + "/src/words_ja.json");
  nlohmann::json words = nlohmann::json::parse(in);
  const std::string word = "Not \"saved\" \\ ';</script><b>x</b>\nTry again";
  words["downloadFailed"] = word;
  nlohmann::json message = {{"kind", "none"}, {"syncedLabel", "9:41"}, {"words", words}};
  EXPECT_EQ(pelko.eval("main",
                       "try { await window.__PELKO__.invoke('set_menu_bar_state', {payload: " +
                           message.dump() + "}); return 'resolved'; } catch (e) { return '' + e; }"),
            "resolved");

  request_new_window(pelko, files("broken.bin?size=2000000&dropAfter=300000"), false);
  std::string label;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : file_windows(pelko)) {
      if (w["title"] == word) label = w["label"];
    }
    return !label.empty();
  }));
  EXPECT_TRUE(
      eventually([&] { return pelko.eval(label, "return document.body.textContent") == word; }));
  EXPECT_EQ(pelko.eval(label, "return document.body.children.length"), 0);
  EXPECT_TRUE(eventually([&] { return home.entries().empty(); }));
  EXPECT_TRUE(manager.shown().empty());
}

TEST(Downloads, WithoutHomeEveryDownloadIsRefused) {
  std::string scratch = fresh_dir("no-home");
  EnvSetting home("HOME", std::nullopt);
  FileManager manager;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  Download d = download(pelko, files("report.txt"), [] { return false; });
  ASSERT_FALSE(d.closed);
  EXPECT_TRUE(manager.shown().empty());
}

}  // namespace
}  // namespace pelko::testing
