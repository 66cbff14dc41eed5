/*
 * Implements the helpers the whole-program tests use to drive pelko: it starts pelko and helper
 * programs with posix_spawn, reaches pelko's inspection interface on the session bus through
 * GDBus, polls until conditions hold, and speaks raw HTTP to the demo server. Pelko's constructor
 * opens the bus, spawns the binary and polls "Windows" until pelko answers. Its D-Bus queries pass
 * through call, which hands back a reply the caller must unref; running() reaps the child and
 * keeps its wait status in ended_, which the destructor judges after SIGTERM. The harness supplies
 * paths and ports through PELKO_* environment variables.
 */
#include "tests/shell/pelko_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pelko/config.h"

// Passed to posix_spawn so that children inherit the test's environment, including the variables
// HttpsServer sets with setenv.
extern char** environ;

namespace pelko::testing {
namespace {

// Bus name, object path and interface of pelko's inspection service; call and the destructor's
// NameHasOwner check both use them.
constexpr const char* kName = "app.pelko.desktop";
constexpr const char* kPath = "/app/pelko/desktop/inspection";
constexpr const char* kInterface = "app.pelko.desktop.Inspection";

// Throws instead of returning "" so that a harness missing a variable fails at once.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// Starts pelko with `args`; with `out` and `err`, its standard output and
// error go to those files.
pid_t spawn(const std::vector<std::string>& args, const std::string& out = "",
            const std::string& err = "") {
  // posix_spawn does not search PATH, so $PELKO_BINARY must be a path; it is both the program run
  // and argv[0].
  std::vector<std::string> all = {pelko_binary()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers point into `all`'s strings, which stay alive until posix_spawn has copied them.
  std::vector<char*> argv;
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    // Opened in the child before exec with O_TRUNC, so each launch replaces the previous capture.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid;
  // posix_spawn returns an error number rather than setting errno; nonzero means no child exists.
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("pelko could not be started");
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal maps to 128 plus the signal, as shells report it: SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string pelko_binary() {
  return env("PELKO_BINARY");
}

std::string base_origin() {
  std::string base = config::kAppBaseUrl;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

// A missing or unreadable file gives "" instead of throwing, so callers can poll a log that is
// still empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string demo_log() {
  return read_file(env("PELKO_DEMO_LOG"));
}

pid_t start_process(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened on fd 1 first, and fd 2 is then duplicated from it; the reverse order would
  // duplicate the test's own stdout.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("could not start " + args[0]);
  return pid;
}

void stop_process(pid_t pid) {
  // A pid of 0 or -1 would make kill signal the whole process group or every process, so unset
  // pids are skipped.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  // Reaps the child so it does not linger as a zombie.
  waitpid(pid, &status, 0);
}

std::string http_get(const std::string& path) {
  int port = std::stoi(env("PELKO_DEMO_PORT"));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("the demo server does not answer");
  }
  // HTTP/1.0 makes the server close the connection after answering, and that close is what ends
  // the read loop below; the result holds the status line and headers too.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (write(fd, request.data(), request.size()) < 0) throw std::runtime_error("write failed");
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    response.append(buffer, n);
  close(fd);
  return response;
}

// Polls every 100 ms, so the 20 s default makes about 200 checks; a zero timeout still checks
// once.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline counts a condition that became true just as time ran out.
  return check();
}

void until_quiet(const std::function<size_t()>& count, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout) {
  // The quiet clock restarts on every change: with quiet 500 ms and the count changing at 200 ms,
  // it returns at the first poll after 700 ms. A timeout is not reported.
  size_t last = count();
  auto quiet_since = std::chrono::steady_clock::now();
  eventually(
      [&] {
        size_t now = count();
        if (now != last) {
          last = now;
          quiet_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quiet_since > quiet;
      },
      timeout);
}

Pelko::Pelko(std::vector<std::string> args) {
  GError* error = nullptr;
  // The bus must exist before spawning, because the readiness poll below calls through it.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) throw std::runtime_error(std::string("no session bus: ") + error->message);
  pid_ = spawn(args);
  bool up = eventually([&] {
    std::string failure;
    // Passing `failure` makes call return null instead of throwing while pelko does not yet own
    // its name.
    GVariant* reply = call("Windows", nullptr, &failure);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  });
  if (!up) throw std::runtime_error("pelko's inspection interface did not answer");
}

Pelko::~Pelko() {
  if (pid_ > 0) {
    // ended_ may already be set if a test saw pelko end through running() or ended().
    if (!ended_) {
      kill(pid_, SIGTERM);
      // Under the sanitizers pelko's end includes the leak check.
      if (!eventually([&] { return !running(); }, std::chrono::seconds(60))) {
        // After SIGKILL ended_ stays empty, so the status check below is skipped; the timeout is
        // reported instead.
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "pelko did not end within 60 seconds of SIGTERM";
      }
    }
    if (ended_) {
      int status = *ended_;
      bool by_sigterm = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
      // Accepted endings are death by SIGTERM or exit status 0; a sanitizer report (status 1) or a
      // crash fails the test through ADD_FAILURE, which records without throwing from the
      // destructor.
      bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!by_sigterm && !clean) {
        ADD_FAILURE() << "pelko ended "
                      << (WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                            : "by signal " + std::to_string(WTERMSIG(status)))
                      << "; its own report, if any, is in the output above";
      }
    }
  }
  // The bus name goes with the process; wait so the next test's pelko is the first.
  eventually(
      [&] {
        GVariant* owner = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // If the bus call fails, `has` stays TRUE and polling goes on; after 5 s it gives up
        // without a failure.
        gboolean has = TRUE;
        if (owner) {
          g_variant_get(owner, "(b)", &has);
          g_variant_unref(owner);
        }
        return !has;
      },
      std::chrono::seconds(5));
  if (bus_) g_object_unref(bus_);
}

bool Pelko::running() const {
  if (pid_ <= 0 || ended_) return false;
  int status;
  // WNOHANG returns 0 while the child runs; once it is reaped the pid cannot be waited for again,
  // so ended_ (mutable, hence allowed in const) is the only record.
  pid_t waited = waitpid(pid_, &status, WNOHANG);
  if (waited == 0) return true;
  if (waited == pid_) ended_ = status;
  return false;
}

GVariant* Pelko::call(const char* method, GVariant* parameters, std::string* failure) const {
  GError* error = nullptr;
  // The floating `parameters` variant is consumed by the call; the reply type is not checked, and
  // the 30 s timeout bounds a hung pelko.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kName, kPath, kInterface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!reply) {
    // The message is copied before the error is freed, then either handed back through `failure`
    // or thrown with the method name.
    std::string text = error->message;
    g_error_free(error);
    if (failure) {
      *failure = text;
      return nullptr;
    }
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return reply;
}

nlohmann::json Pelko::json_reply(const char* method) const {
  GVariant* reply = call(method, nullptr);
  const char* text;
  // "&s" borrows the string inside the reply, so it is parsed before the reply is unref'd.
  g_variant_get(reply, "(&s)", &text);
  nlohmann::json answer = nlohmann::json::parse(text);
  g_variant_unref(reply);
  return answer;
}

nlohmann::json Pelko::windows() const {
  return json_reply("Windows");
}

nlohmann::json Pelko::window(const std::string& label) const {
  for (const auto& w : windows()) {
    // The first window with that label wins; with no match the result is JSON null.
    if (w["label"] == label) return w;
  }
  return nullptr;
}

std::string Pelko::url(const std::string& label) const {
  nlohmann::json w = window(label);
  // A missing window gives "" rather than throwing.
  return w.is_null() ? "" : w["url"].get<std::string>();
}

nlohmann::json Pelko::eval(const std::string& label, const std::string& body) const {
  return evaluate("Eval", label, body);
}

nlohmann::json Pelko::eval_in_bridge_world(const std::string& label,
                                           const std::string& body) const {
  return evaluate("EvalInBridgeWorld", label, body);
}

nlohmann::json Pelko::evaluate(const char* method, const std::string& label,
                               const std::string& body) const {
  GVariant* reply = call(method, g_variant_new("(ss)", label.c_str(), body.c_str()));
  const char* text;
  g_variant_get(reply, "(&s)", &text);
  // pelko answers an object holding "error" or "value"; with neither key, operator[] yields null.
  nlohmann::json answer = nlohmann::json::parse(text);
  g_variant_unref(reply);
  if (answer.contains("error")) {
    throw std::runtime_error("script failed: " + answer["error"].get<std::string>());
  }
  return answer["value"];
}

bool Pelko::wait_for_url(const std::string& address, const std::string& label) const {
  // Exact comparison, fragment included, polled for 20 s.
  return eventually([&] { return url(label) == address; });
}

void Pelko::close(const std::string& label) const {
  // These methods answer an empty tuple, which is released at once.
  g_variant_unref(call("Close", g_variant_new("(s)", label.c_str())));
}

void Pelko::minimize(const std::string& label) const {
  g_variant_unref(call("Minimize", g_variant_new("(s)", label.c_str())));
}

void Pelko::open_window(const std::string& label, const std::string& address) const {
  g_variant_unref(call("OpenWindow", g_variant_new("(ss)", label.c_str(), address.c_str())));
}

void Pelko::open_download_window(const std::string& label, const std::string& address) const {
  g_variant_unref(
      call("OpenDownloadWindow", g_variant_new("(ss)", label.c_str(), address.c_str())));
}

nlohmann::json Pelko::downloads() const {
  return json_reply("Downloads");
}

void Pelko::grant_hold(const std::string& label, const std::string& origin) const {
  g_variant_unref(call("GrantHold", g_variant_new("(ss)", label.c_str(), origin.c_str())));
}

unsigned Pelko::release_held() const {
  GVariant* reply = call("ReleaseHeld", nullptr);
  guint32 count;
  g_variant_get(reply, "(u)", &count);
  g_variant_unref(reply);
  return count;
}

nlohmann::json Pelko::app_menu() const {
  return json_reply("AppMenu");
}

nlohmann::json Pelko::display() const {
  return json_reply("Display");
}

bool Pelko::channel_send(const std::string& label, uint64_t channel,
                         const std::string& json) const {
  // "t" is D-Bus uint64, matched by the guint64 cast; the boolean says whether pelko could deliver
  // to that channel.
  GVariant* reply = call("ChannelSend", g_variant_new("(sts)", label.c_str(),
                                                      static_cast<guint64>(channel), json.c_str()));
  gboolean sent;
  g_variant_get(reply, "(b)", &sent);
  g_variant_unref(reply);
  return sent;
}

std::string outcome(const Pelko& pelko, const std::string& label,
                    std::chrono::milliseconds timeout) {
  std::string title;
  eventually(
      [&] {
        nlohmann::json value = pelko.eval(label, "return document.title");
        // A non-string title counts as "", which matches none of the settled titles.
        title = value.is_string() ? value.get<std::string>() : "";
        // rfind(x, 0) == 0 tests for a prefix, as in "rejected: not_app_page". If the timeout
        // passes, the last title read is returned.
        return title == "resolved" || title.rfind("rejected", 0) == 0 ||
               title.rfind("frame: rejected", 0) == 0 || title == "frame: resolved" ||
               title == "no-bridge" || title == "frame: no-bridge";
      },
      timeout);
  return title;
}

int Pelko::launch(std::vector<std::string> args) {
  // Blocks until that process ends; its output goes to the test's own streams.
  return wait_status(spawn(args));
}

Pelko::Launched Pelko::launch_captured(std::vector<std::string> args) {
  // Both files sit at fixed paths and are overwritten by each call.
  const std::string out = env("PELKO_HARNESS_DIR") + "/launch.out";
  const std::string err = env("PELKO_HARNESS_DIR") + "/launch.err";
  int status = wait_status(spawn(args, out, err));
  return {status, read_file(out), read_file(err)};
}

std::string js(const std::string& text) {
  // A JSON string is also a JavaScript string literal: a"b becomes "a\"b".
  return nlohmann::json(text).dump();
}

HttpsServer::HttpsServer() {
  std::string dir = std::getenv("PELKO_HARNESS_DIR");
  std::string cert = dir + "/tls-cert.pem";
  std::string key = dir + "/tls-key.pem";
  std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
  // Two above the demo port: 8000 gives 8002.
  port_ = std::to_string(std::stoi(std::getenv("PELKO_DEMO_PORT")) + 2);
  log_ = dir + "/https.log";
  pid_ = start_process({"/usr/bin/python3", std::getenv("PELKO_HTTPS_SERVER"), "--port", port_,
                        "--cert", cert, "--key", key},
                       log_);
  // The server is taken as ready once its log contains "listening".
  if (!eventually([&] { return read_file(log_).find("listening") != std::string::npos; })) {
    throw std::runtime_error("the https server did not start");
  }
  // Set only after the server is up; a Pelko constructed after this object inherits them through
  // environ.
  setenv("PELKO_INSPECTION_TLS_CERT", cert.c_str(), 1);
  setenv("PELKO_INSPECTION_TLS_HOST", "127.0.0.1", 1);
}

HttpsServer::~HttpsServer() {
  stop_process(pid_);
}

std::string start_page_session(const Pelko& pelko, bool stamped) {
  // Resets window.__got, builds a channel whose callback stores each message (stamped with the
  // page's clock when asked), keeps it reachable as window.__channel, and turns the invoke promise
  // into "resolved" or "rejected: REASON".
  return pelko.eval("main",
                    std::string("window.__got = [];"
                                "const stamped = ") +
                        (stamped ? "true" : "false") +
                        ";"
                        "const channel = window.__channel = new window.__PELKO__.Channel((m) => {"
                        "  if (stamped) m.at = performance.timeOrigin + performance.now();"
                        "  window.__got.push(m);"
                        "});"
                        "return await window.__PELKO__.invoke('start_transcription', {channel})"
                        ".then(() => 'resolved', (error) => 'rejected: ' + error)");
}

nlohmann::json page_session_messages(const Pelko& pelko) {
  return pelko.eval("main", "return window.__got");
}

bool page_session_has_state(const Pelko& pelko, const std::string& state) {
  for (const auto& m : page_session_messages(pelko))
    if (m.value("type", "") == "state" && m.value("state", "") == state) return true;
  return false;
}

}  // namespace pelko::testing
