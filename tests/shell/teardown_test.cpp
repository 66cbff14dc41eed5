// Whole-program tests of what ends while something of it still runs: a window
// closed in the middle of a download or of a command, and a main-window page
// replaced while one of its calls is open. pelko must go on answering, and
// nothing of the gone window or page may be reported or answered afterwards.
// Run in the sanitizer build too, where a touch of freed memory stops pelko.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

// A home folder of the test's own, inside the harness's run folder, for the
// pelko started while it lives: pelko's Downloads folder is then
// HOME/Downloads (no user-dirs.dirs is read), made here and empty.
class OwnHome {
 public:
  explicit OwnHome(const std::string& name) {
    const char* run = std::getenv("PELKO_HARNESS_DIR");
    if (!run) throw std::runtime_error("PELKO_HARNESS_DIR is not set");
    std::string home = std::string(run) + "/" + name;
    downloads_ = home + "/Downloads";
    fs::create_directories(downloads_);
    keep("HOME");
    keep("XDG_CONFIG_HOME");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~OwnHome() {
    for (const auto& [name, value] : kept_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

  const std::string& downloads() const { return downloads_; }

  // Bytes on disk of the entries in Downloads whose name begins with `name`
  // (the file itself, or WebKit's file of a download still running).
  uintmax_t bytes_of(const std::string& name) const {
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(downloads_)) {
      if (entry.path().filename().string().rfind(name, 0) == 0 && entry.is_regular_file())
        total += entry.file_size();
    }
    return total;
  }

 private:
  void keep(const char* name) {
    const char* value = std::getenv(name);
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::string downloads_;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The demo's line for a slow download that is over: all of it sent, or the
// client went away first.
bool download_over(const std::string& path) {
  std::string log = demo_log();
  std::string request = "\"GET " + path + " HTTP/1.1\" ";
  return log.find(request + "sent ") != std::string::npos ||
         log.find(request + "stopped after ") != std::string::npos;
}

// Waits until the window shows the demo's test page of `path`.
bool open_in(const Pelko& pelko, const std::string& label, const std::string& path) {
  return pelko.wait_for_url(base_origin() + path, label) && eventually([&] {
           return pelko.eval(label,
                             "return typeof window.__pelkoRun === 'function' || "
                             "typeof window.__pelkoSeenAtStart === 'object'") == true;
         });
}

TEST(Teardown, AWindowClosedInTheMiddleOfItsDownload) {
  OwnHome home("home-downloads");
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));

  // Two windows start the same slow download, each under a name of its own;
  // one of them is closed while its download is still arriving. The one kept
  // open shows that the hook notes a finished download.
  struct Case {
    std::string label;
    std::string name;
    bool closed;
  };
  const Case cases[] = {{"closed", "closed-midway.bin", true}, {"kept", "kept-open.bin", false}};
  constexpr int kSize = 400000;
  auto download = [&](const Case& c) {
    return "/test/slow-download?ms=5000&size=" + std::to_string(kSize) + "&name=" + c.name;
  };
  for (const Case& c : cases) {
    pelko.open_download_window(c.label, base_origin() + "/test/echo");
    ASSERT_TRUE(open_in(pelko, c.label, "/test/echo")) << c.label;
    pelko.eval(c.label, "location.href = " + js(download(c)) + "; return null");
  }
  // Both run: pelko follows them and their first bytes are on disk.
  ASSERT_TRUE(eventually([&] { return pelko.downloads()["running"] == 2; }))
      << pelko.downloads().dump();
  for (const Case& c : cases) {
    ASSERT_TRUE(eventually([&] { return home.bytes_of(c.name) > 0; })) << c.name;
  }

  ASSERT_FALSE(download_over(download(cases[0]))) << "the download ended before the close";
  pelko.close("closed");
  ASSERT_TRUE(eventually([&] { return pelko.window("closed").is_null(); }));
  EXPECT_FALSE(pelko.window("kept").is_null());

  // Both downloads end (the closed window's finishes or stops), and pelko
  // lets go of them.
  for (const Case& c : cases) {
    EXPECT_TRUE(eventually([&] { return download_over(download(c)); }, std::chrono::seconds(60)))
        << c.name;
  }
  ASSERT_TRUE(eventually([&] { return pelko.downloads()["running"] == 0; }))
      << pelko.downloads().dump();

  // Only the window still open heard of its download's end.
  nlohmann::json finished = pelko.downloads()["finished"];
  ASSERT_EQ(finished.size(), 1u) << finished.dump();
  EXPECT_EQ(finished[0]["label"], "kept");
  EXPECT_EQ(finished[0]["url"], base_origin() + download(cases[1]));
  EXPECT_EQ(finished[0]["success"], true);
  EXPECT_EQ(finished[0]["path"], home.downloads() + "/" + cases[1].name);
  EXPECT_EQ(fs::file_size(home.downloads() + "/" + cases[1].name), uintmax_t{kSize});

  // pelko goes on: it runs scripts, opens windows, and downloads again.
  EXPECT_TRUE(pelko.running());
  EXPECT_EQ(pelko.eval("main", "return location.pathname"), "/app");
  const std::string again = "/test/slow-download?ms=0&size=100&name=again.bin";
  pelko.open_download_window("again", base_origin() + "/test/echo");
  ASSERT_TRUE(open_in(pelko, "again", "/test/echo"));
  pelko.eval("again", "location.href = " + js(again) + "; return null");
  ASSERT_TRUE(eventually([&] { return pelko.downloads()["finished"].size() == 2; }));
  EXPECT_EQ(pelko.downloads()["finished"][1]["label"], "again");
  EXPECT_EQ(pelko.downloads()["finished"][1]["success"], true);
}

// Starts the held call of the /test/invoke page in `label` without awaiting
// it, and makes sure it reached pelko: a second call of the same document,
// made after it, has been answered (pelko takes a document's calls in order).
void start_held_call(const Pelko& pelko, const std::string& label) {
  nlohmann::json probe = pelko.eval(label,
                                    "window.__pelkoRun();"
                                    "return await window.__PELKO__.invoke('pelko_no_such_command')"
                                    "  .then(() => 'resolved', (e) => String(e))");
  ASSERT_EQ(probe, "Command pelko_no_such_command not allowed by ACL");
  ASSERT_EQ(pelko.eval(label, "return window.__pelkoTest.outcome"), "pending");
}

const std::string kHeldPage = "/test/invoke?cmd=pelko_inspection_hold&auto=0";

TEST(Teardown, AWindowClosedInTheMiddleOfACommand) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // A window closed while its call is open, and one kept open, whose page
  // sees the call resolve once it is released.
  for (bool closed : {true, false}) {
    std::string label = closed ? "closed" : "kept";
    SCOPED_TRACE(label);
    pelko.grant_hold(label, base_origin());
    pelko.open_window(label, base_origin() + kHeldPage);
    ASSERT_TRUE(open_in(pelko, label, kHeldPage));
    start_held_call(pelko, label);

    if (closed) {
      pelko.close(label);
      ASSERT_TRUE(eventually([&] { return pelko.window(label).is_null(); }));
    }
    EXPECT_EQ(pelko.release_held(), 1u);
    if (closed) {
      EXPECT_TRUE(pelko.running());
      EXPECT_EQ(pelko.eval("main", "return location.pathname"), "/app");
    } else {
      EXPECT_TRUE(eventually([&] {
        return pelko.eval(label, "return document.title") == "resolved";
      })) << pelko.eval(label, "return document.title");
      EXPECT_EQ(pelko.release_held(), 0u);
    }
  }
  EXPECT_TRUE(pelko.running());
}

// Moves the main window from the application to the held page and starts its held call.
void hold_a_call_in_main_window(const Pelko& pelko) {
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.grant_hold("main", base_origin());
  pelko.eval("main", "location.href = " + js(kHeldPage) + "; return null");
  ASSERT_TRUE(open_in(pelko, "main", kHeldPage));
  start_held_call(pelko, "main");
}

TEST(Teardown, TheMainWindowLoadsANewPageInTheMiddleOfACommand) {
  Pelko pelko;
  ASSERT_NO_FATAL_FAILURE(hold_a_call_in_main_window(pelko));

  // A new document of the application takes the page's place.
  int loads = pelko.window("main")["pageLoads"];
  const std::string next = kHeldPage + "&next=1";
  pelko.eval("main", "location.href = " + js(next) + "; return null");
  ASSERT_TRUE(open_in(pelko, "main", next));
  int loads_after = pelko.window("main")["pageLoads"];
  EXPECT_EQ(loads_after, loads + 1);

  // The old page's call is released without reaching the new document: an
  // answer to it would arrive before the answer of any later call.
  EXPECT_EQ(pelko.release_held(), 1u);
  EXPECT_EQ(pelko.eval("main",
                       "return await window.__PELKO__.invoke('pelko_no_such_command')"
                       "  .then(() => 'resolved', (e) => String(e))"),
            "Command pelko_no_such_command not allowed by ACL");
  EXPECT_EQ(pelko.eval("main", "return window.__pelkoTest.outcome"), "pending");
  EXPECT_NE(pelko.eval("main", "return document.title"), "resolved");

  // The new document's own call still works, and the page stays.
  start_held_call(pelko, "main");
  EXPECT_EQ(pelko.release_held(), 1u);
  EXPECT_TRUE(
      eventually([&] { return pelko.eval("main", "return document.title") == "resolved"; }));
  EXPECT_EQ(pelko.url(), base_origin() + next);
  EXPECT_EQ(pelko.window("main")["pageLoads"], loads_after);
  EXPECT_TRUE(pelko.running());
}

// The processes below `pid` whose name begins with `name` (one of WebKit's
// auxiliary processes, however deep it runs under the program).
std::vector<pid_t> descendants_named(pid_t pid, const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path().string() + "/stat");  // empty once gone
    // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t p = std::stoi(id);
    comm[p] = stat.substr(open + 1, close - open - 1);
    parent[p] = std::atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> found;
  for (const auto& [p, c] : comm) {
    if (c.rfind(name, 0) != 0) continue;
    for (pid_t up = parent[p]; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == pid) {
        found.push_back(p);
        break;
      }
    }
  }
  return found;
}

TEST(Teardown, TheWebProcessEndsInTheMiddleOfACommand) {
  Pelko pelko;
  ASSERT_NO_FATAL_FAILURE(hold_a_call_in_main_window(pelko));
  // The document also listens on a channel of its own (the command answers
  // that this is not the application's page; the channel is bound all the same).
  uint64_t channel = pelko.eval("main",
                                "const channel = new window.__PELKO__.Channel(() => {});"
                                "await window.__PELKO__.invoke('start_transcription', { channel })"
                                "  .catch(() => {});"
                                "return channel.id");
  ASSERT_TRUE(pelko.channel_send("main", channel, "1"));

  // Its web process ends as a crash ends it.
  std::vector<pid_t> web = descendants_named(pelko.pid(), "WebKitWebProces");
  ASSERT_FALSE(web.empty());
  for (pid_t p : web) kill(p, SIGKILL);

  // The document has gone: its channel takes nothing more, and its open call
  // is answered to nobody.
  EXPECT_TRUE(eventually([&] { return !pelko.channel_send("main", channel, "2"); }));
  EXPECT_EQ(pelko.release_held(), 1u);
  EXPECT_TRUE(pelko.running());

  // A page in a new web process reaches the program as before.
  pelko.open_window("after", base_origin() + "/test/echo");
  ASSERT_TRUE(open_in(pelko, "after", "/test/echo"));
  EXPECT_EQ(pelko.eval("after",
                       "return await window.__PELKO__.invoke('pelko_no_such_command')"
                       "  .then(() => 'resolved', (e) => String(e))"),
            "Command pelko_no_such_command not allowed by ACL");
  EXPECT_TRUE(pelko.running());
}

}  // namespace
}  // namespace pelko::testing
