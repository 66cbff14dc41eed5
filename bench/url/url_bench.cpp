// Parsing speed over all inputs of urltestdata.json, without a base and with
// the case's base (parsed once beforehand, as the shell holds its base URL).
// The time_per_url counter is the time per parsed input.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<url::Url> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream in(PELKO_URL_TESTDATA "/urltestdata.json");
    for (const auto& test : nlohmann::json::parse(in)) {
      if (!test.is_object()) continue;
      Input input{test.at("input").get<std::string>(), std::nullopt};
      if (test.at("base").is_string())
        input.base = url::Url::parse(test.at("base").get<std::string>());
      out.push_back(std::move(input));
    }
    return out;
  }();
  return all;
}

void report(benchmark::State& state, size_t per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
  // Seconds per URL, shown with an SI prefix ("310ns").
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseWithoutBase(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const auto& input : all)
      benchmark::DoNotOptimize(url::Url::parse(input.text));
  }
  report(state, all.size());
}
BENCHMARK(BM_ParseWithoutBase);

void BM_ParseWithBase(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const auto& input : all) {
      benchmark::DoNotOptimize(url::Url::parse(input.text, input.base ? &*input.base : nullptr));
    }
  }
  report(state, all.size());
}
BENCHMARK(BM_ParseWithBase);

// A typical navigation: an absolute address of the hosted application.
void BM_ParseTypicalNavigation(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        url::Url::parse("https://app.example.com/meetings/2024/notes?tab=summary#agenda"));
  }
  report(state, 1);
}
BENCHMARK(BM_ParseTypicalNavigation);

}  // namespace

BENCHMARK_MAIN();
