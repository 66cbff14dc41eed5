// Whole-program tests of the transcription commands and the relay of their
// messages: the real pelko, its command bridge and the native module behind
// its entry points, driven from pages under WebKit. Sessions that must last
// without audio use the test build's held preflight
// (PELKO_INSPECTION_PREFLIGHT_MS, PelkoTranscription/module/module.cpp): it lasts until the session is
// stopped, and that many milliseconds more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pelko/config.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

// Runs with the held preflight while it lives.
class HeldPreflight {
 public:
  explicit HeldPreflight(int after_stop_ms) {
    setenv("PELKO_INSPECTION_PREFLIGHT_MS", std::to_string(after_stop_ms).c_str(), 1);
  }
  ~HeldPreflight() { unsetenv("PELKO_INSPECTION_PREFLIGHT_MS"); }
};

// The page in `label` calls start_transcription with a new channel, whose
// messages it keeps in window.__transcripts[NAME]; "resolved" or
// "rejected: REASON".
std::string start(const Pelko& pelko, const std::string& name, const std::string& label = "main") {
  return pelko.eval(label,
                    "window.__transcripts = window.__transcripts || {};"
                    "const messages = window.__transcripts[" + js(name) + "] = [];"
                    "const channel = new window.__PELKO__.Channel((m) => messages.push(m));"
                    "return await window.__PELKO__.invoke('start_transcription', {channel})"
                    ".then(() => 'resolved', (error) => 'rejected: ' + error)");
}

std::string stop(const Pelko& pelko) {
  return pelko.eval("main",
                    "return await window.__PELKO__.invoke('stop_transcription')"
                    ".then(() => 'resolved', (error) => 'rejected: ' + error)");
}

// The messages the channel `name` of the current document has received.
nlohmann::json messages(const Pelko& pelko, const std::string& name,
                        const std::string& label = "main") {
  return pelko.eval(label, "return (window.__transcripts || {})[" + js(name) + "] ?? null");
}

bool is_last(const nlohmann::json& message) {
  return message.value("type", "") == "refused" ||
         (message.value("type", "") == "state" && message.value("state", "") == "stopped");
}

// Until the channel's last message has arrived; its messages.
nlohmann::json until_last(const Pelko& pelko, const std::string& name,
                          std::chrono::milliseconds timeout = 30s) {
  nlohmann::json got;
  eventually(
      [&] {
        got = messages(pelko, name);
        return got.is_array() && !got.empty() && is_last(got.back());
      },
      timeout);
  return got;
}

// Until the window's document at `address` has loaded, with pelko's client.
bool loaded(const Pelko& pelko, const std::string& address, const std::string& label = "main") {
  return pelko.wait_for_url(address, label) && eventually([&] {
           return pelko.eval(label, "return location.href === " + js(address) +
                                        " && document.readyState === 'complete'"
                                        " && typeof window.__PELKO__ === 'object'") == true;
         });
}

bool open(const Pelko& pelko, const std::string& path) {
  pelko.eval("main", "location.href = " + js(path) + "; return null");
  return loaded(pelko, base_origin() + path);
}

const nlohmann::json kPreparing = {{"type", "state"}, {"state", "preparing"}};
const nlohmann::json kStopped = {{"type", "state"}, {"state", "stopped"}};

TEST(Transcription, OnlyTheApplicationPageInTheMainWindowMayStart) {
  Pelko pelko;
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));

  // Pages at the base origin outside the application's page tree.
  for (const std::string path : {"/apps", "/test/invoke?cmd=stop_transcription"}) {
    ASSERT_TRUE(open(pelko, path)) << path;
    EXPECT_EQ(start(pelko, "outside"), "rejected: not_app_page") << path;
  }
  // Another window on the application's page.
  pelko.open_window("second", base_origin() + "/app");
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app", "second"));
  EXPECT_EQ(start(pelko, "second", "second"),
            "rejected: Command start_transcription not allowed by ACL");

  // The application page itself: the session runs, and ends after the stop
  // with its last message, having begun with "preparing".
  ASSERT_TRUE(open(pelko, "/app/settings/display"));
  ASSERT_EQ(start(pelko, "app"), "resolved");
  EXPECT_EQ(stop(pelko), "resolved");
  nlohmann::json got = until_last(pelko, "app");
  ASSERT_TRUE(got.is_array() && !got.empty()) << got;
  EXPECT_EQ(got.front(), kPreparing) << got;
  EXPECT_TRUE(is_last(got.back())) << got;
  // Idle again.
  ASSERT_EQ(start(pelko, "again"), "resolved");
  EXPECT_EQ(stop(pelko), "resolved");
  EXPECT_TRUE(is_last(until_last(pelko, "again").back()));
}

TEST(Transcription, AlreadyRunningUntilTheSessionsLastMessage) {
  HeldPreflight held(1500);
  Pelko pelko;
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));
  ASSERT_EQ(start(pelko, "first"), "resolved");
  ASSERT_TRUE(eventually([&] { return messages(pelko, "first") == nlohmann::json::array({kPreparing}); }));
  EXPECT_EQ(start(pelko, "second"), "rejected: already_running");

  // Winding down after the stop: still running until "stopped".
  EXPECT_EQ(stop(pelko), "resolved");
  EXPECT_EQ(start(pelko, "winding-down"), "rejected: already_running");
  EXPECT_EQ(until_last(pelko, "first"), nlohmann::json::array({kPreparing, kStopped}));
  EXPECT_EQ(messages(pelko, "second"), nlohmann::json::array());
  EXPECT_EQ(start(pelko, "third"), "resolved");
  EXPECT_EQ(stop(pelko), "resolved");
  EXPECT_EQ(until_last(pelko, "third"), nlohmann::json::array({kPreparing, kStopped}));
}

TEST(Transcription, ANewDocumentStopsTheSessionAndNothingOfItReachesTheNewPage) {
  HeldPreflight held(3000);
  Pelko pelko;
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));
  ASSERT_EQ(start(pelko, "old"), "resolved");
  ASSERT_TRUE(eventually([&] { return messages(pelko, "old") == nlohmann::json::array({kPreparing}); }));

  // The same page again: a new document. The old session was stopped, and
  // until its "stopped" (3 s after the stop) the new page must wait.
  ASSERT_TRUE(open(pelko, "/app/"));
  auto navigated = std::chrono::steady_clock::now();
  EXPECT_EQ(start(pelko, "early"), "rejected: already_running");
  int attempt = 0;
  std::string outcome;
  ASSERT_TRUE(eventually(
      [&] {
        outcome = start(pelko, "new-" + std::to_string(++attempt));
        return outcome == "resolved";
      },
      20s))
      << outcome;
  // Had the session not been stopped, its preflight would never have ended.
  EXPECT_GE(std::chrono::steady_clock::now() - navigated, 2s);
  // The new session's channel gets the new session's messages only; none of
  // the page's channels got the old session's "stopped".
  const std::string last = "new-" + std::to_string(attempt);
  ASSERT_TRUE(eventually([&] { return messages(pelko, last) == nlohmann::json::array({kPreparing}); }));
  nlohmann::json all = pelko.eval("main", "return window.__transcripts");
  for (auto& [name, got] : all.items()) {
    if (name != last) {
      EXPECT_EQ(got, nlohmann::json::array()) << name;
    }
  }
  EXPECT_EQ(stop(pelko), "resolved");
  EXPECT_EQ(until_last(pelko, last), nlohmann::json::array({kPreparing, kStopped}));
}

// Frames inside the application page: the permission check stops those of
// another origin and sandboxed ones; a frame of the application's own origin
// is the application's, and its channel gets the session.
TEST(Transcription, FramesOfTheApplicationPage) {
  HeldPreflight held(0);
  Pelko pelko;
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));
  const std::string other_port =
      "http://localhost:" +
      std::to_string(std::stoi(base_origin().substr(base_origin().rfind(':') + 1)) + 1);
  const struct {
    std::string frame;  // attributes and address
    std::string outcome;
  } cases[] = {
      {"sandbox=\"allow-scripts\" src=\"/test/invoke?cmd=start_transcription\"",
       "rejected: Command start_transcription not allowed by ACL"},
      {"src=\"/test/invoke?cmd=start_transcription&sandbox=1\"",
       "rejected: Command start_transcription not allowed by ACL"},
      {"src=\"" + other_port + "/test/invoke?cmd=start_transcription\"",
       "rejected: Command start_transcription not allowed by ACL"},
      {"src=\"/test/invoke?cmd=start_transcription\"", "resolved"},
  };
  for (const auto& c : cases) {
    nlohmann::json report = pelko.eval(
        "main",
        "const holder = document.createElement('div');"
        "holder.innerHTML = '<iframe " + c.frame + "></iframe>';"
        "const frame = holder.firstChild;"
        "const settled = new Promise((done) => window.addEventListener('message', (event) => {"
        "  const state = event.data && event.data.pelkoTest;"
        "  if (event.source === frame.contentWindow && state && state.outcome !== 'pending')"
        "    done(state);"
        "}));"
        "document.body.append(frame);"
        "const state = await settled; frame.remove(); return state;");
    std::string outcome = report.value("outcome", "");
    if (outcome == "rejected") outcome += ": " + report.value("reason", "");
    EXPECT_EQ(outcome, c.outcome) << c.frame;
  }
  // The frame's session was taken, and freed once it was stopped: its frame
  // is gone, so "stopped" reached nobody.
  EXPECT_EQ(start(pelko, "after-frames"), "rejected: already_running");
  EXPECT_EQ(stop(pelko), "resolved");
  ASSERT_TRUE(eventually([&] { return start(pelko, "page") == "resolved"; }));
  EXPECT_EQ(stop(pelko), "resolved");
  EXPECT_EQ(until_last(pelko, "page"), nlohmann::json::array({kPreparing, kStopped}));
}

TEST(Transcription, TheDemoPageShowsTheSession) {
  HeldPreflight held(500);
  // The preflight first reports a download in four steps.
  setenv("PELKO_INSPECTION_PREFLIGHT_BURST", "4", 1);
  Pelko pelko;
  unsetenv("PELKO_INSPECTION_PREFLIGHT_BURST");
  ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));
  auto shown = [&] {
    return pelko.eval("main",
                      "return [document.getElementById('state').textContent,"
                      " document.getElementById('progress').hidden,"
                      " document.getElementById('start').disabled,"
                      " window.demoTranscript.state]");
  };
  pelko.eval("main", "document.getElementById('start').click(); return null");
  ASSERT_TRUE(eventually([&] {
    return shown() == nlohmann::json({"downloading 100%", false, true, "downloading"});
  })) << shown();
  pelko.eval("main", "document.getElementById('stop').click(); return null");
  ASSERT_TRUE(eventually([&] {
    return shown() == nlohmann::json({"stopped", true, false, "stopped"});
  })) << shown();
  nlohmann::json got = pelko.eval("main", "return window.demoTranscript.messages");
  ASSERT_EQ(got.size(), 6u) << got;
  EXPECT_EQ(got.front(), kPreparing);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(got[k], nlohmann::json({{"type", "state"}, {"state", "downloading"},
                                      {"progress", k / 4.0}}));
  }
  EXPECT_EQ(got.back(), kStopped);
}

// A copy of the program beside its navigation extension but without its
// transcription module (in a build whose installed folder holds none) starts
// and works; each session is refused as one whose speech engine is missing,
// and the next may start at once.
TEST(Transcription, WithoutItsModuleEverySessionIsRefusedAndPelkoGoesOn) {
  namespace fs = std::filesystem;
  if (fs::exists(std::string(config::kModulesDir) + "/libpelko-transcription.so"))
    GTEST_SKIP() << "pelko is installed on this machine: " << config::kModulesDir;
  const std::string program = pelko_binary();
  const fs::path dir = fs::path(std::getenv("PELKO_HARNESS_DIR")) / "pelko-without-module";
  fs::create_directories(dir);
  fs::copy_file(program, dir / "pelko", fs::copy_options::overwrite_existing);
  fs::copy(fs::path(program).parent_path() / "web-extensions", dir / "web-extensions",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  struct Binary {
    std::string restore;
    ~Binary() { setenv("PELKO_BINARY", restore.c_str(), 1); }
  } binary{program};
  setenv("PELKO_BINARY", (dir / "pelko").c_str(), 1);
  {
    Pelko pelko;
    ASSERT_TRUE(loaded(pelko, base_origin() + "/app"));
    const nlohmann::json refused = {{"type", "refused"}, {"reason", "speech_unavailable"}};
    for (const std::string name : {"first", "second"}) {
      EXPECT_EQ(start(pelko, name), "resolved") << name;
      EXPECT_EQ(until_last(pelko, name), nlohmann::json::array({refused})) << name;
    }
    EXPECT_EQ(stop(pelko), "resolved");
    // The window still navigates under its extension's rules.
    ASSERT_TRUE(open(pelko, "/apps"));
  }
}

}  // namespace
}  // namespace pelko::testing
