// shell_bench [RUNS]
//
// Whole-program start-up and memory of pelko, side by side in one run with
// what it is measured against, each started the same way, in turns:
//   pelko            the real program (a test build, at $PELKO_BINARY)
//   WebKitGTK        minimal_webkit, the smallest GTK 4 + WebKitGTK window,
//                    loading the same local connection page the way pelko
//                    does: the files of fallback/ from a scheme of its own at
//                    host localhost, with window.__PELKO_BASE__ set before the
//                    page's scripts
//   WebKitGTK, file  the same window on the probe page as one local file
//                    (fallback/ with its module inlined and the base set in
//                    the page): the step to the application is cross-site
//   Chromium         `chromium --app=` the same file, a fresh profile
//                    ($PELKO_CHROMIUM, else `chromium` on the PATH, when
//                    installed: scripts/setup --bench)
// For each: from exec to the first paint of the local page (as the WebKit
// programs note it themselves), to the probe's answer and to the application
// page's first frame (both as the demo server logs them, with --log-times: the
// application page notes "app shown" once it has drawn), and memory once the
// application page shows and two seconds have passed: resident memory of the
// UI process and of WebKit's web processes, and the proportional set size of
// the whole process tree (shared pages split between the processes that map
// them, so the sum is what the program costs the machine).
//
// Runs under tests/harness/with-display --demo PORT --demo-option=--log-times
// with a test build of pelko (PELKO_INSPECTION); prints medians of RUNS runs,
// the ratios to pelko, and the load average before and after.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelko/config.h"

extern char** environ;

namespace {

constexpr double kNone = NAN;

struct Sample {
  int64_t start_us = 0;
  double first_paint_ms = kNone;
  double probe_ms = kNone;
  double app_request_ms = kNone;
  double app_shown_ms = kNone;
  double ui_rss_mib = kNone;
  double web_rss_mib = kNone;
  double tree_pss_mib = kNone;
};

int64_t now_us() {
  return g_get_monotonic_time();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return bool(out);
}

// A field of /proc/PID/status or smaps_rollup ("VmRSS:", "Pss:") in MiB; 0 when gone.
double proc_mib(pid_t pid, const char* file, const char* field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/" + file));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return 0;
}

struct Process {
  pid_t pid;
  std::string name;
};

// Every descendant of `ancestor` (WebKit's web processes run inside its
// sandbox, grandchildren of the UI process), with its command name.
std::vector<Process> descendants(pid_t ancestor) {
  std::vector<std::pair<pid_t, pid_t>> processes;  // pid, parent
  std::vector<std::string> names;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    processes.emplace_back(pid, ppid);
    names.push_back(stat.substr(open + 1, close - open - 1));
  }
  closedir(proc);
  std::vector<pid_t> family = {ancestor};
  std::vector<Process> found;
  for (size_t grew = 1; grew;) {
    grew = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
      auto [pid, parent] = processes[i];
      bool known = std::find(family.begin(), family.end(), pid) != family.end();
      if (!known && std::find(family.begin(), family.end(), parent) != family.end()) {
        family.push_back(pid);
        found.push_back({pid, names[i]});
        ++grew;
      }
    }
  }
  return found;
}

void measure_memory(pid_t root, Sample& sample) {
  std::vector<Process> tree = descendants(root);
  sample.ui_rss_mib = proc_mib(root, "status", "VmRSS:");
  sample.tree_pss_mib = proc_mib(root, "smaps_rollup", "Pss:");
  double web = 0;
  bool webkit = false;
  for (const Process& p : tree) {
    sample.tree_pss_mib += proc_mib(p.pid, "smaps_rollup", "Pss:");
    if (p.name.rfind("WebKitWebProces", 0) == 0) {
      web += proc_mib(p.pid, "status", "VmRSS:");
      webkit = true;
    }
  }
  sample.web_rss_mib = webkit ? web : kNone;  // Chromium's renderers are counted in the tree
}

// Started in a process group of its own, so that all of it can be stopped.
pid_t spawn(std::vector<std::string> args, int out_fd = -1, bool quiet = false) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
    std::fprintf(stderr, "shell_bench: could not start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

template <class Check>
bool wait_until(Check check, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Asks the program to end, as the session would; whatever of its group is
// left after five seconds is killed.
void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  int status;
  bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Its children may outlive it for a moment.
  if (!wait_until([&] { return kill(-pid, 0) != 0; }, 5)) kill(-pid, SIGKILL);
}

// The demo server's log from `offset` on: when (CLOCK_MONOTONIC, ms after
// `start_us`) the first line containing each text was written.
struct DemoLog {
  std::string path;

  size_t size() const { return read_file(path).size(); }

  std::optional<double> first(size_t offset, const std::string& text, int64_t start_us) const {
    std::string log = read_file(path);
    std::istringstream lines(offset < log.size() ? log.substr(offset) : "");
    std::string line;
    while (std::getline(lines, line)) {
      size_t open = line.find(": [");
      size_t close = line.find("] ", open == std::string::npos ? 0 : open);
      if (open == std::string::npos || close == std::string::npos) continue;
      if (line.find(text, close) == std::string::npos) continue;
      double seconds = std::stod(line.substr(open + 3, close - open - 3));
      return seconds * 1000.0 - start_us / 1000.0;
    }
    return std::nullopt;
  }
};

constexpr const char* kProbe = "\"GET /api/health ";
constexpr const char* kAppRequest = "\"GET /app HTTP";
constexpr const char* kAppShown = "page: app shown";

// Starts a program, waits until the application page has shown, and takes
// the figures the demo log and the program give. `first_paint` reads the
// program's own note of its first paint, where it has one.
Sample measure(const DemoLog& log, const std::function<pid_t()>& start,
               const std::function<double(pid_t, int64_t)>& first_paint) {
  Sample sample;
  size_t offset = log.size();
  int64_t start_us = now_us();
  sample.start_us = start_us;
  pid_t pid = start();
  if (!wait_until([&] { return log.first(offset, kAppShown, start_us).has_value(); })) {
    std::fprintf(stderr, "shell_bench: the application page did not show\n");
  }
  sample.probe_ms = log.first(offset, kProbe, start_us).value_or(kNone);
  sample.app_request_ms = log.first(offset, kAppRequest, start_us).value_or(kNone);
  sample.app_shown_ms = log.first(offset, kAppShown, start_us).value_or(kNone);
  sample.first_paint_ms = first_paint(pid, start_us);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure_memory(pid, sample);
  stop(pid);
  return sample;
}

nlohmann::json pelko_windows(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "app.pelko.desktop", "/app/pelko/desktop/inspection", "app.pelko.desktop.Inspection",
      "Windows", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return nlohmann::json::array();
  const char* text;
  g_variant_get(reply, "(&s)", &text);
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  g_variant_unref(reply);
  return list.is_array() ? list : nlohmann::json::array();
}

Sample measure_pelko(const DemoLog& log, GDBusConnection* bus) {
  auto first_paint = [bus](pid_t, int64_t start_us) {
    for (auto& w : pelko_windows(bus)) {
      if (w["label"] == "main" && w["firstPaintUs"].get<int64_t>() > 0)
        return (w["firstPaintUs"].get<int64_t>() - start_us) / 1000.0;
    }
    return kNone;
  };
  Sample sample = measure(log, [] { return spawn({std::getenv("PELKO_BINARY")}); }, first_paint);
  // One instance at a time: the next starts once this one has left the bus.
  wait_until([&] { return pelko_windows(bus).empty(); }, 5);
  return sample;
}

// minimal_webkit with ARGS; its first line says when it first painted.
Sample measure_minimal(const DemoLog& log, std::vector<std::string> args) {
  int read_end = -1;
  auto start = [&] {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    pid_t pid = spawn(args, pipe_fds[1]);
    close(pipe_fds[1]);
    read_end = pipe_fds[0];
    return pid;
  };
  auto first_paint = [&](pid_t, int64_t start_us) {
    std::string line;
    char c;
    while (read(read_end, &c, 1) == 1 && c != '\n')
      line += c;
    close(read_end);
    nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
    if (!report.is_object()) return kNone;
    return (report["firstPaintUs"].get<int64_t>() - start_us) / 1000.0;
  };
  return measure(log, start, first_paint);
}

Sample measure_chromium(const DemoLog& log, const std::string& chromium, const std::string& page,
                        const std::string& scratch) {
  std::string profile = scratch + "/chromium-profile";
  auto start = [&] {
    std::filesystem::remove_all(profile);
    std::vector<std::string> args = {chromium,
                                     "--user-data-dir=" + profile,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-component-update",
                                     "--password-store=basic",
                                     "--window-size=1280,820",
                                     "--app=" + page};
    // Chromium refuses to run as root with its sandbox (CI runs as root).
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    // It reports every D-Bus service of a desktop that the test display lacks.
    return spawn(args, -1, true);
  };
  Sample sample = measure(log, start, [](pid_t, int64_t) { return kNone; });
  std::filesystem::remove_all(profile);
  return sample;
}

// The local connection page as one file for a browser that has no scheme of
// pelko's: its module's import inlined, the base it reads set in the page.
std::optional<std::string> probe_file(const std::string& fallback_dir, const std::string& base) {
  std::string page = read_file(fallback_dir + "/index.html");
  std::string module = read_file(fallback_dir + "/next-path.js");
  const std::string import = "import { pageWords, nextPath } from \"./next-path.js\";";
  const std::string script = "<script type=\"module\">";
  size_t at = page.find(import);
  size_t script_at = page.find(script);
  if (at == std::string::npos || script_at == std::string::npos || module.empty())
    return std::nullopt;
  for (size_t e; (e = module.find("export ")) != std::string::npos;)
    module.erase(e, 7);
  page.replace(at, import.size(), module);
  page.insert(script_at, "<script>window.__PELKO_BASE__ = " + nlohmann::json(base).dump() +
                             ";</script>\n");
  return page;
}

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return kNone;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  std::istringstream text(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  text >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Column {
  std::string name;
  std::function<Sample()> run;
  std::vector<Sample> samples;
};

std::string cell(double value, int width = 9) {
  char text[32];
  if (std::isnan(value))
    std::snprintf(text, sizeof text, "%*s", width, "-");
  else
    std::snprintf(text, sizeof text, "%*.1f", width, value);
  return text;
}

std::string ratio(double p, double other) {
  char text[32];
  if (std::isnan(p) || std::isnan(other) || other <= 0)
    std::snprintf(text, sizeof text, "%6s", "");
  else
    std::snprintf(text, sizeof text, " %4.2fx", p / other);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* pelko = std::getenv("PELKO_BINARY");
  const char* minimal = std::getenv("PELKO_MINIMAL_WEBKIT");
  const char* fallback = std::getenv("PELKO_LOCAL_PAGE_DIR");
  const char* demo_log = std::getenv("PELKO_DEMO_LOG");
  const char* scratch = std::getenv("PELKO_HARNESS_DIR");
  if (!pelko || !minimal || !fallback || !demo_log || !scratch) {
    std::fprintf(stderr,
                 "shell_bench: PELKO_BINARY, PELKO_MINIMAL_WEBKIT and PELKO_LOCAL_PAGE_DIR must "
                 "be set, under tests/harness/with-display --demo PORT "
                 "--demo-option=--log-times\n");
    return 2;
  }
  DemoLog log{demo_log};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "shell_bench: no session bus\n");
    return 2;
  }
  std::string base = std::string(pelko::config::kAppBaseUrl);
  while (!base.empty() && base.back() == '/')
    base.pop_back();

  std::string page_dir = std::string(scratch) + "/probe-page";
  std::filesystem::create_directories(page_dir);
  std::optional<std::string> page = probe_file(fallback, base);
  if (!page || !write_file(page_dir + "/index.html", *page)) {
    std::fprintf(stderr, "shell_bench: could not make the probe page from %s\n", fallback);
    return 2;
  }
  std::string page_url = "file://" + page_dir + "/index.html";

  std::vector<Column> columns;
  columns.push_back({"pelko", [&] { return measure_pelko(log, bus); }, {}});
  columns.push_back({"WebKitGTK",
                     [&] {
                       return measure_minimal(log, {minimal, "bench-local://localhost/", "--serve",
                                                    fallback, "--base", base});
                     },
                     {}});
  columns.push_back(
      {"WebKitGTK,file", [&] { return measure_minimal(log, {minimal, page_url}); }, {}});
  // $PELKO_CHROMIUM, else the chromium on the PATH.
  std::string chromium;
  if (const char* named = std::getenv("PELKO_CHROMIUM")) {
    chromium = named;
  } else if (gchar* found = g_find_program_in_path("chromium")) {
    chromium = found;
    g_free(found);
  }
  if (!chromium.empty() && access(chromium.c_str(), X_OK) == 0) {
    columns.push_back(
        {"Chromium", [&] { return measure_chromium(log, chromium, page_url, scratch); }, {}});
  } else {
    std::printf("Chromium: not installed (scripts/setup --bench installs it)\n");
  }

  std::printf("load average before: %s\n", load_average().c_str());
  std::fflush(stdout);
  for (int i = 0; i < runs; ++i) {
    // In turns, so that all meet the same machine state.
    for (Column& c : columns)
      c.samples.push_back(c.run());
  }
  std::printf("load average after:  %s\n", load_average().c_str());

  const struct {
    const char* name;
    std::function<double(const Sample&)> value;
    const char* unit;
  } rows[] = {
      {"exec to first paint", [](const Sample& s) { return s.first_paint_ms; }, "ms"},
      {"exec to probe answer", [](const Sample& s) { return s.probe_ms; }, "ms"},
      {"exec to app request", [](const Sample& s) { return s.app_request_ms; }, "ms"},
      {"exec to app page shown", [](const Sample& s) { return s.app_shown_ms; }, "ms"},
      {"probe to app page shown",
       [](const Sample& s) { return s.app_shown_ms - s.probe_ms; }, "ms"},
      {"UI process RSS", [](const Sample& s) { return s.ui_rss_mib; }, "MiB"},
      {"web processes RSS", [](const Sample& s) { return s.web_rss_mib; }, "MiB"},
      {"PSS, process tree", [](const Sample& s) { return s.tree_pss_mib; }, "MiB"},
  };
  std::printf("\nmedian of %d runs (ratio: pelko / column)\n%-26s", runs, "");
  for (const Column& c : columns)
    std::printf("%15s      ", c.name.c_str());
  std::printf("\n");
  for (const auto& row : rows) {
    std::printf("%-22s %-3s", row.name, row.unit);
    double p = kNone;
    for (size_t k = 0; k < columns.size(); ++k) {
      std::vector<double> values;
      for (const Sample& s : columns[k].samples)
        values.push_back(row.value(s));
      double m = median(values);
      if (k == 0) p = m;
      std::printf(" %s  %s", cell(m, 12).c_str(), k == 0 ? "      " : ratio(p, m).c_str());
    }
    std::printf("\n");
  }
  if (std::getenv("PELKO_BENCH_RUNS")) {
    for (const Column& c : columns) {
      std::printf(
          "\n%s, each run (started at, s of CLOCK_MONOTONIC; ms after it: first paint, probe, "
          "app request, app shown; MiB: PSS):\n",
          c.name.c_str());
      for (const Sample& s : c.samples)
        std::printf(" %.6f %s %s %s %s %s\n", s.start_us / 1e6, cell(s.first_paint_ms).c_str(),
                    cell(s.probe_ms).c_str(),
                    cell(s.app_request_ms).c_str(), cell(s.app_shown_ms).c_str(),
                    cell(s.tree_pss_mib).c_str());
    }
  }
  g_object_unref(bus);
  return 0;
}
