// shell_bench [RUNS]
//
// Whole-program figures of pelko, each side by side in one run with the
// minimal GTK 4 + WebKitGTK program (minimal_webkit) on the same local page:
//   - from exec to the first paint of the local page (the first frame after the
//     first load committed, as the program itself notes it);
//   - the resident memory of the UI process and of the web process once pelko
//     shows "/app" (the minimal program: once its page has loaded).
// Runs under tests/harness/with-display --demo PORT with a test build of pelko
// (PELKO_INSPECTION) at $PELKO_BINARY; prints medians and the ratios.
#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelko/config.h"

extern char** environ;

namespace {

struct Sample {
  double first_paint_ms = 0;
  double ui_rss_mib = 0;
  double web_rss_mib = 0;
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

// VmRSS of a process in MiB; 0 when it is gone.
double rss_mib(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The descendants of `ancestor` whose command name starts with `name` (the web
// process may run inside WebKit's sandbox, a grandchild of the UI process).
std::vector<pid_t> descendants(pid_t ancestor, const std::string& name) {
  std::vector<std::pair<pid_t, pid_t>> processes;  // pid, parent
  std::vector<std::string> names;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    processes.emplace_back(pid, ppid);
    names.push_back(comm);
  }
  closedir(proc);
  std::vector<pid_t> family = {ancestor};
  std::vector<pid_t> found;
  for (size_t grew = 1; grew;) {
    grew = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
      auto [pid, parent] = processes[i];
      bool known = std::find(family.begin(), family.end(), pid) != family.end();
      if (!known && std::find(family.begin(), family.end(), parent) != family.end()) {
        family.push_back(pid);
        if (names[i].rfind(name, 0) == 0) found.push_back(pid);
        ++grew;
      }
    }
  }
  return found;
}

double web_rss(pid_t ui) {
  double total = 0;
  for (pid_t web : descendants(ui, "WebKitWebProces"))
    total += rss_mib(web);
  return total;
}

pid_t spawn(std::vector<std::string> args, int out_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "shell_bench: could not start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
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

Sample measure_pelko(GDBusConnection* bus) {
  Sample sample;
  std::string app = std::string(pelko::config::kAppBaseUrl);
  while (!app.empty() && app.back() == '/')
    app.pop_back();
  app += "/app";
  int64_t start = now_us();
  pid_t pid = spawn({std::getenv("PELKO_BINARY")});
  nlohmann::json main;
  auto main_window = [&] {
    for (auto& w : pelko_windows(bus)) {
      if (w["label"] == "main") {
        main = w;
        return true;
      }
    }
    return false;
  };
  wait_until([&] { return main_window() && main["firstPaintUs"].get<int64_t>() > 0; });
  sample.first_paint_ms = (main["firstPaintUs"].get<int64_t>() - start) / 1000.0;
  wait_until([&] { return main_window() && main["url"] == app && main["title"] != "pelko"; });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sample.ui_rss_mib = rss_mib(pid);
  sample.web_rss_mib = web_rss(pid);
  stop(pid);
  wait_until([&] { return pelko_windows(bus).empty(); }, 5);
  return sample;
}

Sample measure_minimal(const std::string& program, const std::string& page) {
  Sample sample;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  int64_t start = now_us();
  pid_t pid = spawn({program, page}, pipe_fds[1]);
  close(pipe_fds[1]);
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(pipe_fds[0]);
  nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_object()) {
    sample.first_paint_ms = (report["firstPaintUs"].get<int64_t>() - start) / 1000.0;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sample.ui_rss_mib = rss_mib(pid);
  sample.web_rss_mib = web_rss(pid);
  stop(pid);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* minimal = std::getenv("PELKO_MINIMAL_WEBKIT");
  const char* page = std::getenv("PELKO_LOCAL_PAGE_FILE");
  if (!std::getenv("PELKO_BINARY") || !minimal || !page) {
    std::fprintf(stderr,
                 "shell_bench: PELKO_BINARY, PELKO_MINIMAL_WEBKIT and "
                 "PELKO_LOCAL_PAGE_FILE must be set\n");
    return 2;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "shell_bench: no session bus\n");
    return 2;
  }
  std::vector<Sample> pelko_runs, minimal_runs;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both meet the same machine state.
    pelko_runs.push_back(measure_pelko(bus));
    minimal_runs.push_back(measure_minimal(minimal, std::string("file://") + page));
  }
  auto column = [](const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples)
      values.push_back(s.*field);
    return median(values);
  };
  const struct {
    const char* name;
    double Sample::*field;
    const char* unit;
  } rows[] = {{"exec to first paint", &Sample::first_paint_ms, "ms"},
              {"UI process RSS", &Sample::ui_rss_mib, "MiB"},
              {"web process RSS", &Sample::web_rss_mib, "MiB"}};
  std::printf("median of %d runs          pelko    minimal   ratio\n", runs);
  for (const auto& row : rows) {
    double p = column(pelko_runs, row.field), m = column(minimal_runs, row.field);
    std::printf("%-24s %8.1f %s %8.1f %s   %.2f\n", row.name, p, row.unit, m, row.unit,
                m > 0 ? p / m : 0.0);
  }
  g_object_unref(bus);
  return 0;
}
