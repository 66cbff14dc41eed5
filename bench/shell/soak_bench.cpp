// soak_bench: the real program (a test build) through working days in fast
// time, its memory and CPU sampled as it goes, then left idle.
//
// A working day here is eight hours of what a user's day brings, pressed
// into SOAK_DAY_MINUTES real minutes (default 8):
//   - the status item refreshing itself every 30 seconds (960 times; the
//     period is shortened to match through PELKO_INSPECTION_TRAY_REFRESH_MS);
//   - 300 navigations of the main window between the application's pages;
//     on each page the next event changes (a menu-bar message) and a
//     transcription session runs, whose preflight sends 70 messages through
//     the real relay into the page's channel (21 000 a day); every other
//     session is stopped by its page, the others by leaving the page;
//   - 50 file windows opened from the application page and closed.
// SOAK_DAYS (default 1) sets how many days; SOAK_SAMPLE_SECONDS (default 10)
// how often memory and CPU are sampled. The long form, a working week at
// the default pace (about 45 minutes):
//   SOAK_DAYS=5 cmake --build BUILD --target bench_soak
//
// Memory: resident and proportional set sizes and the private part (RSS,
// PSS, Private_Clean + Private_Dirty from smaps_rollup)
// of pelko and of every process under it (WebKit's web and network
// processes), reported as growth per hour of fast time and per real hour
// (least squares over the samples after the first fifth of the run).
// CPU: pelko's and its processes' user and system time (those that ended
// counted through their parent). Idle: a fresh pelko with the test build's
// own refresh period on the application page, nothing happening, and the
// soaked one once its load has stopped.
//
// Runs under tests/harness/with-display --demo PORT (the target bench_soak).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelko/config.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kDayHours = 8;
constexpr int kRefreshesPerDay = int(kDayHours * 3600 / 30);
constexpr int kNavigationsPerDay = 300;
constexpr int kMessagesPerSession = 70;
constexpr int kFileWindowEvery = kNavigationsPerDay / 50;  // navigations

double setting(const char* name, double fallback) {
  const char* value = std::getenv(name);
  if (!value) return fallback;
  double v = std::atof(value);
  return v > 0 ? v : fallback;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ProcessStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double cpu = 0;           // own user + system seconds
  double children_cpu = 0;  // of its children it has waited for
};

std::optional<ProcessStat> stat_of(pid_t pid) {
  std::string text = read_all("/proc/" + std::to_string(pid) + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessStat s;
  s.pid = pid;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  std::string field;
  while (f.size() < 15 && fields >> field)
    f.push_back(field);  // f[0] is field 3 (state)
  if (f.size() < 15) return std::nullopt;
  const double tick = double(sysconf(_SC_CLK_TCK));
  s.parent = std::stoi(f[1]);
  s.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
  s.children_cpu = (std::stod(f[13]) + std::stod(f[14])) / tick;
  return s;
}

// kB of a line of smaps_rollup ("Rss:", "Pss:").
double rollup_kb(const std::string& rollup, const std::string& key) {
  size_t at = rollup.find("\n" + key);
  if (at == std::string::npos) return 0;
  return std::atof(rollup.c_str() + at + 1 + key.size());
}

struct Sample {
  double real_s = 0;
  int navigations = 0;  // work done so far: fast time
  // MiB; private: the pages no other process maps (PSS also moves as other
  // programs on the machine map the same libraries, or stop to).
  double ui_rss = 0, ui_pss = 0, ui_private = 0;
  double web_rss = 0, web_pss = 0, web_private = 0;  // every process under pelko
  int processes = 0;
  double ui_cpu = 0;   // s, pelko itself
  double all_cpu = 0;  // s, pelko and everything under it, ended or not
};

// pelko and every process under it.
Sample sample_tree(pid_t root) {
  std::map<pid_t, ProcessStat> all;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      if (auto s = stat_of(pid)) all[pid] = *s;
    }
    closedir(dir);
  }
  Sample sample;
  auto under_root = [&](pid_t pid) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      if (pid == root) return true;
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.parent;
    }
    return false;
  };
  for (const auto& [pid, s] : all) {
    if (!under_root(pid)) continue;
    std::string rollup = read_all("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double rss = rollup_kb(rollup, "Rss:") / 1024, pss = rollup_kb(rollup, "Pss:") / 1024;
    double own = (rollup_kb(rollup, "Private_Clean:") + rollup_kb(rollup, "Private_Dirty:")) / 1024;
    if (pid == root) {
      sample.ui_rss = rss;
      sample.ui_pss = pss;
      sample.ui_private = own;
      sample.ui_cpu = s.cpu;
      sample.all_cpu += s.cpu + s.children_cpu;
    } else {
      sample.web_rss += rss;
      sample.web_pss += pss;
      sample.web_private += own;
      sample.all_cpu += s.cpu;  // its ended children are in its parent's figure below
      if (all.count(s.parent) && s.parent != root) continue;
      sample.all_cpu += s.children_cpu;
    }
    ++sample.processes;
  }
  return sample;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  if (n < 2) return NAN;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= double(n);
  my /= double(n);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 ? sxy / sxx : NAN;
}

// Samples a pelko's process tree every `period` on a thread of its own.
class Sampler {
 public:
  Sampler(pid_t root, std::chrono::milliseconds period, const std::atomic<int>& navigations)
      : thread_([this, root, period, &navigations] {
          const auto began = Clock::now();
          while (true) {
            Sample s = sample_tree(root);
            s.real_s = std::chrono::duration<double>(Clock::now() - began).count();
            s.navigations = navigations.load();
            {
              std::lock_guard lock(mutex_);
              samples_.push_back(s);
            }
            std::unique_lock lock(mutex_);
            if (stop_cv_.wait_for(lock, period, [&] { return stopping_; })) return;
          }
        }) {}
  ~Sampler() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Sample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<Sample> samples_;
  std::thread thread_;
};

// CPU of pelko's tree over `seconds` with nothing happening, as a share of one core.
double idle_cpu(const Pelko& pelko, double seconds) {
  Sample before = sample_tree(pelko.pid());
  auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Sample after = sample_tree(pelko.pid());
  double real = std::chrono::duration<double>(Clock::now() - began).count();
  return (after.all_cpu - before.all_cpu) / real;
}

const char* const kPages[] = {"/app", "/app/settings/display", "/app/events/1767261600000",
                              "/app/"};

TEST(SoakBench, WorkingDaysInFastTime) {
  const double days = setting("SOAK_DAYS", 1);
  const double day_minutes = setting("SOAK_DAY_MINUTES", 8);
  const double sample_seconds = setting("SOAK_SAMPLE_SECONDS", 10);
  const double speedup = kDayHours * 60 / day_minutes;
  const int navigations_total = int(std::lround(days * kNavigationsPerDay));
  const auto refresh = std::chrono::milliseconds(std::lround(30000 / speedup));
  std::printf("soak: %.2f working day(s) of %.0f h, each in %.1f real minutes (%.0fx): status item "
              "refreshed every %lld ms (%d a day), %d navigations a day with a menu-bar message "
              "and a session of %d channel messages each, a file window opened and closed every "
              "%d navigations\n",
              days, kDayHours, day_minutes, speedup, (long long)refresh.count(), kRefreshesPerDay,
              kNavigationsPerDay, kMessagesPerSession, kFileWindowEvery);
  std::printf("soak: load average at the start %s\n", loadavg().c_str());
  std::fflush(stdout);

  // Idle first, on a fresh pelko with the build's own refresh period.
  double idle_fresh;
  {
    Pelko pelko;
    ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
    pelko.eval("main", std::string(kWhenParsed) + "return null");
    std::this_thread::sleep_for(15s);  // start-up settles
    idle_fresh = idle_cpu(pelko, 60);
    std::printf("idle: a fresh pelko on /app, status item every %d s, nothing happening: %.2f%% "
                "of one core (load average %s)\n",
                config::kTrayRefreshSeconds, idle_fresh * 100, loadavg().c_str());
    std::fflush(stdout);
  }

  setenv("PELKO_INSPECTION_TRAY_REFRESH_MS", std::to_string(refresh.count()).c_str(), 1);
  setenv("PELKO_INSPECTION_PREFLIGHT_MS", "0", 1);
  setenv("PELKO_INSPECTION_PREFLIGHT_BURST", std::to_string(kMessagesPerSession).c_str(), 1);
  setenv("PELKO_INSPECTION_PREFLIGHT_RATE", "2000", 1);
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", std::string(kWhenParsed) + "return null");

  std::atomic<int> done{0};
  Sampler sampler(pelko.pid(), std::chrono::milliseconds(std::lround(sample_seconds * 1000)),
                  done);
  long messages = 0, sessions = 0, menu_bar_sent = 0, file_windows = 0;
  std::map<std::string, int> failures;
  const auto began = Clock::now();
  const double cycle_seconds = day_minutes * 60 / kNavigationsPerDay;
  std::string page = "/app";
  for (int k = 0; k < navigations_total; ++k) {
    std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(k * cycle_seconds)));
    const bool stop_by_page = k % 2 == 0;
    // The page's day: the next event changes, a session sends its messages.
    nlohmann::json cycle = pelko.eval(
        "main",
        std::string(kWhenParsed) +
            "const invoke = (name, args) => window.__PELKO__.invoke(name, args);"
            "const sleep = (ms) => new Promise((done) => setTimeout(done, ms));"
            "const result = {menuBar: null, outcome: null, got: 0, stopped: false};"
            "const payload = window.demoCalendar.payload('next', 'en', Date.now() + " +
            std::to_string(k) + " * 3600e3);"
            "result.menuBar = await invoke('set_menu_bar_state', {payload})"
            "  .then(() => 'sent', (e) => 'rejected: ' + e);"
            "const channel = new window.__PELKO__.Channel((m) => {"
            "  if (m.type === 'state' && m.state === 'downloading') result.got += 1;"
            "  if (m.type === 'state' && m.state === 'stopped') result.stopped = true;"
            "});"
            "for (let i = 0; i < 100; ++i) {"
            "  result.outcome = await invoke('start_transcription', {channel})"
            "    .then(() => 'resolved', (e) => String(e));"
            "  if (result.outcome !== 'already_running') break;"
            "  await sleep(20);"
            "}"
            "if (result.outcome !== 'resolved') return result;"
            "const deadline = performance.now() + 10000;"
            "while (result.got < " +
            std::to_string(kMessagesPerSession) +
            " && performance.now() < deadline) await sleep(5);" +
            (stop_by_page ? "await invoke('stop_transcription');"
                            "while (!result.stopped && performance.now() < deadline) await sleep(5);"
                          : "") +
            "return result;");
    if (cycle.value("menuBar", "") == "sent")
      ++menu_bar_sent;
    else
      ++failures["menu bar: " + cycle.value("menuBar", std::string("?"))];
    if (cycle.value("outcome", "") == "resolved") {
      ++sessions;
      messages += cycle.value("got", 0L);
      if (cycle.value("got", 0L) != kMessagesPerSession) ++failures["a session's messages short"];
      if (stop_by_page && !cycle.value("stopped", false)) ++failures["no \"stopped\" after a stop"];
    } else {
      ++failures["start: " + cycle.value("outcome", std::string("?"))];
    }

    if (k % kFileWindowEvery == kFileWindowEvery / 2) {
      const std::string file = base_origin() + "/api/files/notes.txt?inline=1";
      pelko.eval("main", "window.open(" + js(file) + "); return null");
      std::string label;
      bool shown = eventually([&] {
        for (const auto& w : pelko.windows()) {
          std::string l = w["label"];
          if (l.rfind("file-", 0) == 0 && w["url"] == file) {
            label = l;
            return true;
          }
        }
        return false;
      });
      if (shown) {
        eventually([&] {
          return pelko.eval(label, "return document.readyState === 'complete'") == true;
        });
        pelko.close(label);
        if (eventually([&] { return pelko.window(label).is_null(); }))
          ++file_windows;
        else
          ++failures["a file window did not close"];
      } else {
        ++failures["no file window"];
      }
    }

    // The next page (the session, if still running, stops with the document).
    page = kPages[(k + 1) % std::size(kPages)];
    pelko.eval("main", "location.href = " + js(page) + "; return null");
    if (!pelko.wait_for_url(base_origin() + page)) ++failures["navigation to " + page];
    done = k + 1;
  }
  const double load_seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("soak: load average after the load %s\n", loadavg().c_str());
  std::this_thread::sleep_for(5s);
  const double idle_soaked = idle_cpu(pelko, 60);
  sampler.stop();
  const std::vector<Sample> samples = sampler.samples();

  const double fast_hours_per_navigation = kDayHours / kNavigationsPerDay;
  std::printf("\n%7s %6s %5s %7s %7s %7s %7s %7s %7s %5s %8s %8s\n", "real s", "fast h",
              "navs", "UI RSS", "UI PSS", "UI own", "web RSS", "web PSS", "web own", "procs",
              "UI cpu s", "all cpu");
  for (const auto& s : samples)
    std::printf("%7.0f %6.2f %5d %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %5d %8.1f %8.1f\n",
                s.real_s, s.navigations * fast_hours_per_navigation, s.navigations, s.ui_rss,
                s.ui_pss, s.ui_private, s.web_rss, s.web_pss, s.web_private, s.processes,
                s.ui_cpu, s.all_cpu);

  // Growth over the samples of the load after its first fifth.
  std::vector<double> fast_h, real_h, ui_rss, ui_pss, ui_private, web_rss, web_pss, web_private,
      ui_cpu, all_cpu;
  for (const auto& s : samples) {
    if (s.navigations < navigations_total / 5 || s.real_s > load_seconds + 1) continue;
    fast_h.push_back(s.navigations * fast_hours_per_navigation);
    real_h.push_back(s.real_s / 3600);
    ui_rss.push_back(s.ui_rss);
    ui_pss.push_back(s.ui_pss);
    ui_private.push_back(s.ui_private);
    web_private.push_back(s.web_private);
    web_rss.push_back(s.web_rss);
    web_pss.push_back(s.web_pss);
    ui_cpu.push_back(s.ui_cpu);
    all_cpu.push_back(s.all_cpu);
  }
  std::printf("\nsoak: %.0f s of load: %d navigations, %ld sessions, %ld channel messages "
              "received, %ld menu-bar messages, %ld file windows opened and closed, about %.0f "
              "status-item refreshes\n",
              load_seconds, done.load(), sessions, messages, menu_bar_sent, file_windows,
              load_seconds * 1000 / double(refresh.count()));
  for (const auto& [what, count] : failures)
    std::printf("soak: FAILED %d times: %s\n", count, what.c_str());
  std::printf("\ngrowth (least squares over %zu samples after the first fifth)\n", fast_h.size());
  std::printf("%-22s %14s %14s %12s %12s\n", "", "per fast hour", "per real hour", "first",
              "last");
  auto row = [&](const char* what, const std::vector<double>& y, const char* unit) {
    if (y.empty()) return;
    std::printf("%-22s %11.2f %-2s %11.2f %-2s %10.1f %-2s %9.1f %-2s\n", what, slope(fast_h, y),
                unit, slope(real_h, y), unit, y.front(), unit, y.back(), unit);
  };
  row("UI process RSS", ui_rss, "MB");
  row("UI process PSS", ui_pss, "MB");
  row("UI process private", ui_private, "MB");
  row("web processes RSS", web_rss, "MB");
  row("web processes PSS", web_pss, "MB");
  row("web processes private", web_private, "MB");
  row("UI process CPU", ui_cpu, "s");
  row("all processes CPU", all_cpu, "s");
  std::printf("(MB: MiB; CPU per real hour is seconds of CPU per hour, 3600 = one core)\n");
  std::printf("\nidle: a fresh pelko: %.2f%% of one core; the soaked pelko after its load, status "
              "item every %lld ms: %.2f%% of one core\n",
              idle_fresh * 100, (long long)refresh.count(), idle_soaked * 100);
  std::printf("soak: load average at the end %s\n", loadavg().c_str());
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace pelko::testing
