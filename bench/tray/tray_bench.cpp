// refresh_tray on the framework's fake: a periodic refresh whose rows are
// unchanged (title and tooltip set, the menu left alone), and one whose rows
// change every time (the menu made and set as well). time per refresh.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "framework/fake/fake_app.h"
#include "src/menu_bar.h"
#include "src/shell.h"
#include "src/tray.h"
#include "src/words.h"

namespace {

// A fixed "now" for every refresh; event times in message() are offsets from it in kMinute steps
// (60,000 per minute).
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

// Builds the fake app with a fresh TrayState and pelko::setup as its setup step, then runs setup;
// a failed setup throws, so no benchmark times a half-built app.
std::unique_ptr<framework::fake::FakeApp> started_app() {
  framework::Builder builder;
  builder.manage(std::make_shared<pelko::TrayState>());
  builder.setup(pelko::setup);
  auto app = std::make_unique<framework::fake::FakeApp>(std::move(builder), pelko::app_context());
  if (!app->run_setup()) throw std::runtime_error("setup failed");
  return app;
}

// The payload goes through read_payload on its dumped text, so the benchmark refreshes from a
// Payload as the reader produces it; with_link adds joinUrl, the only difference between the two
// payloads of BM_RefreshChangedRows.
pelko::Payload message(const std::string& kind, bool with_link) {
  nlohmann::json event = {{"title", "Weekly planning with the design team"},
                          {"startsAt", kNow + 15 * kMinute},
                          {"endsAt", kNow + 45 * kMinute},
                          {"todayEndsAt", kNow + 600 * kMinute},
                          {"joinLabel", "Join"},
                          {"whenLabel", "10:00 - 10:30"},
                          {"timeLabel", "10:00"},
                          {"dateTimeLabel", "Mon 10:00"},
                          {"eventPath", "/app/events/1"}};
  if (with_link) event["joinUrl"] = "https://meet.example/abc";
  nlohmann::json payload = {{"kind", kind},
                            {"event", event},
                            {"syncedLabel", "9:41"},
                            {"words", nlohmann::json::parse(pelko::japanese_words_document())}};
  auto read = pelko::read_payload(payload.dump());
  if (!read) throw std::runtime_error(read.error());
  return *read;
}

void BM_RefreshUnchangedRows(benchmark::State& state) {
  auto app = started_app();
  pelko::set_menu_bar_state(*app, message("next", true), kNow);
  int64_t now = kNow;
  // now steps 30 s per refresh and wraps back to kNow once past kNow + 10 minutes, so it stays
  // before the event's start at kNow + 15 minutes.
  for (auto _ : state) {
    pelko::refresh_tray(*app, now);
    now += 30'000;
    if (now > kNow + 10 * kMinute) now = kNow;
    // Dropping the fake's recorded requests each iteration keeps the record from growing across
    // iterations.
    app->clear_requests();
  }
}
BENCHMARK(BM_RefreshUnchangedRows);

void BM_RefreshChangedRows(benchmark::State& state) {
  auto app = started_app();
  const pelko::Payload with_link = message("next", true);
  const pelko::Payload without_link = message("next", false);
  bool link = false;
  for (auto _ : state) {
    // Swapping the payload is left out of the timing; alternating joinUrl gives each refresh
    // different rows, so the timed refresh also makes and sets the menu.
    state.PauseTiming();
    app->state<pelko::TrayState>().lock()->menu_bar.receive(link ? with_link : without_link);
    link = !link;
    state.ResumeTiming();
    pelko::refresh_tray(*app, kNow);
    app->clear_requests();
  }
}
BENCHMARK(BM_RefreshChangedRows);

}  // namespace

BENCHMARK_MAIN();
