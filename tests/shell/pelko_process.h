// Drives the real `pelko` from a whole-program test: starts it, reaches its
// inspection interface on the session bus, and launches it again.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pelko::testing {

// Settings the harness and the build hand to the test.
std::string pelko_binary();  // $PELKO_BINARY
std::string base_origin();  // the base URL the program was built with, e.g. "http://localhost:5183"
std::string demo_log();     // $PELKO_DEMO_LOG: one line per request the demo server answered

// GET on the demo server (its /test/control page sets how /api/health answers).
std::string http_get(const std::string& path);

// How the demo answers /api/health (a query of its /test/control page, e.g.
// "healthDrop=1"), while this object lives.
class Health {
 public:
  explicit Health(const std::string& setting) { http_get("/test/control?" + setting); }
  ~Health() { http_get("/test/control?healthStatus=200&healthDrop=0&healthDelayMs=0"); }
};

// Script for Pelko::eval that waits until the document has been parsed (its
// body exists): a window's address changes when its document commits, before.
inline constexpr const char* kWhenParsed =
    "if (document.readyState === 'loading') "
    "await new Promise((done) => document.addEventListener('DOMContentLoaded', done)); ";

// `text` as a JavaScript string literal.
std::string js(const std::string& text);

// An https server of another origin (tests/shell/https_server.py on the demo
// port + 2), with a certificate made for this run that test builds of pelko
// trust for its host (127.0.0.1), while it lives.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  std::string origin() const { return "https://127.0.0.1:" + port_; }

 private:
  std::string port_;
  std::string log_;
  pid_t pid_;
};

// Starts a program with its output going to `log`; stops it with SIGTERM.
pid_t start_process(std::vector<std::string> argv, const std::string& log);
void stop_process(pid_t pid);
std::string read_file(const std::string& path);

// Waits until `check` holds, polling; false when `timeout` passes first.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until `count` has not changed for `quiet`, or `timeout` has passed.
void until_quiet(const std::function<size_t()>& count, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout);

class Pelko {
 public:
  // Starts pelko with `args` and waits until its inspection interface answers.
  explicit Pelko(std::vector<std::string> args = {});
  // Ends pelko with SIGTERM. The test fails unless pelko ended by that signal or
  // left with status 0: a sanitizer's report (status 1) or a crash fails it.
  ~Pelko();
  Pelko(const Pelko&) = delete;
  Pelko& operator=(const Pelko&) = delete;

  bool running() const;
  // How pelko ended (a waitpid status), once it has; nothing while it runs.
  std::optional<int> ended() const {
    running();
    return ended_;
  }
  pid_t pid() const { return pid_; }
  // The windows: [{"label", "title", "visible", "minimized", "url", "pageLoads"}].
  nlohmann::json windows() const;
  nlohmann::json window(const std::string& label) const;  // null when there is none
  std::string url(const std::string& label = "main") const;
  // Runs `body` as an async function in the window's main frame; its result.
  nlohmann::json eval(const std::string& label, const std::string& body) const;
  // The same in the bridge client's own script world, out of every page's reach.
  nlohmann::json eval_in_bridge_world(const std::string& label, const std::string& body) const;
  bool wait_for_url(const std::string& url, const std::string& label = "main") const;
  void close(const std::string& label) const;
  void minimize(const std::string& label) const;
  void open_window(const std::string& label, const std::string& url) const;
  bool channel_send(const std::string& label, uint64_t channel, const std::string& json) const;
  // A window whose download hook lets every download go ahead and notes its end.
  void open_download_window(const std::string& label, const std::string& url) const;
  // {"running": N, "finished": [{"label", "url", "path", "success"}]}: the downloads
  // pelko still follows, and the ends noted by open_download_window's windows.
  nlohmann::json downloads() const;
  // Lets pages of `origin` in the window `label` call "pelko_inspection_hold", whose
  // calls stay open until release_held(), which answers them and says how many there were.
  void grant_hold(const std::string& label, const std::string& origin) const;
  unsigned release_held() const;
  // {"installs": N, "menu": "pelko{...} | ..."}: how many application menus were
  // installed, and the installed one as the framework describes menus.
  nlohmann::json app_menu() const;
  // {"type", "name", "renderer"}: the GDK display pelko drew on ("GdkWaylandDisplay",
  // "GdkX11Display") and the GSK renderer of its main window.
  nlohmann::json display() const;

  // Launches pelko once more, as a user would, and returns its exit status.
  static int launch(std::vector<std::string> args);
  // The same, with what it wrote to its standard output and error.
  struct Launched {
    int status;
    std::string out;
    std::string err;
  };
  static Launched launch_captured(std::vector<std::string> args);

 private:
  GVariant* call(const char* method, GVariant* parameters, std::string* error = nullptr) const;
  nlohmann::json evaluate(const char* method, const std::string& label,
                          const std::string& body) const;
  // The JSON text a method without arguments answers, parsed.
  nlohmann::json json_reply(const char* method) const;

  GDBusConnection* bus_ = nullptr;
  pid_t pid_ = -1;
  mutable std::optional<int> ended_;  // wait status, once pelko is gone
};

// A transcription session started by the page of pelko's main window, on a
// channel of its own (window.__channel) whose messages the page keeps in
// window.__got as they came; with `stamped`, each also has `at`: the page's
// clock when it arrived, in milliseconds since the epoch.
//   start_page_session: "resolved", or "rejected: REASON"
//   page_session_messages: the messages so far
//   page_session_has_state: whether a {"type":"state"} message with that state came
std::string start_page_session(const Pelko& pelko, bool stamped = false);
nlohmann::json page_session_messages(const Pelko& pelko);
bool page_session_has_state(const Pelko& pelko, const std::string& state);

// The outcome of a test page's call (/test/invoke, /test/hostile, or the frame of
// /test/frame), from the current document's title once it settles: "resolved",
// "rejected: REASON", "frame: resolved", ...; the title as it is when `timeout` passes.
std::string outcome(const Pelko& pelko, const std::string& label = "main",
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace pelko::testing
