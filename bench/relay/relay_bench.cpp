// The transcription relay inside the program, without WebKit: emit() of a
// message of the running session (UTF-8 repair, JSON parse, the lock, the
// JSON text, the channel queue's post) and, every 1000 messages, the main
// thread's delivery and one poll of the page that takes them as one batch.
// "items_per_second" is messages relayed per second. The whole path into a
// page under WebKit is bench/shell's relay_bench (`--target bench_relay`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/fake/fake_app.h"
#include "src/external_url.h"
#include "src/menu_bar.h"
#include "src/shell.h"
#include "src/transcription.h"

namespace pelko {
namespace {

uint64_t started_session = 0;

void note_start(pelko_transcription_emit_fn, uint64_t session) {
  started_session = session;
}
void no_stop() {}

void relay(benchmark::State& state, const std::string& text) {
  use_transcription_calls({note_start, no_stop, pthread_create});
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  builder.invoke_handler(dispatch_command);
  builder.setup(setup);
  framework::fake::FakeApp app(std::move(builder), app_context());
  if (!app.run_setup()) {
    state.SkipWithError("setup failed");
    return;
  }
  const std::string page = base_origin(base_url()) + "/app";
  app.fake_window("main")->set_url(page);
  auto reply = app.call("main", page, "start_transcription", R"({"channel": {"__pelkoChannel": 1}})");
  if (reply.error) {
    state.SkipWithError(reply.error->c_str());
    return;
  }
  size_t relayed = 0;
  size_t collected = 0;
  auto drain = [&] {
    app.run_main_thread_tasks();
    auto batch = app.poll("main", "doc-1");
    if (batch->text) collected += std::count(batch->text->begin(), batch->text->end(), '[') - 1;
  };
  for (auto _ : state) {
    emit(started_session, text.c_str());
    if (++relayed % 1000 == 0) drain();
  }
  drain();
  emit(started_session, R"({"type":"state","state":"stopped"})");
  state.SetItemsProcessed(static_cast<int64_t>(relayed));
  state.counters["collected"] = static_cast<double>(collected);
  use_transcription_calls({});
}

void BM_RelayPartial(benchmark::State& state) {
  relay(state, R"({"type":"partial","speaker":"me","text":"the meeting moves to thursday"})");
}
BENCHMARK(BM_RelayPartial);

void BM_RelaySegment(benchmark::State& state) {
  relay(state,
        R"({"type":"segment","seq":42,"speaker":"others","startedMs":61750,"endedMs":64500,)"
        R"("text":"来週の予定について確認しましょう"})");
}
BENCHMARK(BM_RelaySegment);

}  // namespace
}  // namespace pelko
