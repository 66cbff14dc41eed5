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

// A link with a long non-ASCII host of `state.range(0)` bytes, labels "é":
// ICU's mapping takes time growing with the square of the length up to the
// domain bound (16 KiB); a longer host is refused before it.
void BM_ParseLongNonAsciiHost(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::string input = "https://";
  while (input.size() - 8 + 3 <= bytes)
    input += "\xC3\xA9.";
  input.append(bytes - (input.size() - 8), 'a');
  input += "/";
  const bool accepted = url::Url::parse(input).has_value();
  for (auto _ : state)
    benchmark::DoNotOptimize(url::Url::parse(input));
  state.counters["accepted"] = accepted ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseLongNonAsciiHost)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16 * 1024)
    ->Arg(16 * 1024 + 1)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
