// relay_bench: how many transcription messages per second pelko relays from
// the native module's callback into the page's channel callback under WebKit,
// in order, none lost, and without the page's queue reaching its bound (which
// would detach the session).
//
// Each run starts the real pelko (a test build) whose session preflight sends
// COUNT "downloading" messages at a given rate (PELKO_INSPECTION_PREFLIGHT_BURST
// and _RATE, PelkoTranscription/module/module.cpp) through the real entry
// points, the relay and the command bridge; the demo's /app page counts them
// in its channel's callback.
// Runs under tests/harness/with-display --demo PORT; prints one line per rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

constexpr long kCount = 60000;

struct Outcome {
  long received = 0;
  bool in_order = false;
  double seconds_from_start = 0;   // the start command sent, to the last message
  double seconds_of_stream = 0;    // the first message to the last
};

Outcome run(long rate) {
  setenv("PELKO_INSPECTION_PREFLIGHT_MS", "0", 1);
  setenv("PELKO_INSPECTION_PREFLIGHT_BURST", std::to_string(kCount).c_str(), 1);
  setenv("PELKO_INSPECTION_PREFLIGHT_RATE", std::to_string(rate).c_str(), 1);
  Pelko pelko;
  Outcome outcome;
  if (!pelko.wait_for_url(base_origin() + "/app")) {
    ADD_FAILURE() << "pelko did not show /app";
    return outcome;
  }
  nlohmann::json started = pelko.eval(
      "main",
      "const b = window.__bench = {count: 0, inOrder: true, last: 0, first: null, end: null,"
      "                            began: performance.now()};"
      "const channel = new window.__PELKO__.Channel((m) => {"
      "  if (m.type !== 'state' || m.state !== 'downloading') return;"
      "  const now = performance.now();"
      "  if (b.first === null) b.first = now;"
      "  if (!(m.progress > b.last)) b.inOrder = false;"
      "  b.last = m.progress; b.count += 1; b.end = now;"
      "});"
      "return await window.__PELKO__.invoke('start_transcription', {channel})"
      "  .then(() => 'resolved', (error) => 'rejected: ' + error)");
  if (started != "resolved") {
    ADD_FAILURE() << started;
    return outcome;
  }
  // Until all arrived, or nothing more came for 3 seconds (the session was
  // detached and its messages dropped).
  nlohmann::json bench;
  long seen = -1;
  auto quiet_since = std::chrono::steady_clock::now();
  while (true) {
    bench = pelko.eval("main", "return window.__bench");
    long count = bench.value("count", 0L);
    if (count >= kCount) break;
    if (count != seen) {
      seen = count;
      quiet_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quiet_since > 3s) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  outcome.received = bench.value("count", 0L);
  outcome.in_order = bench.value("inOrder", false);
  if (outcome.received > 0) {
    outcome.seconds_from_start =
        (bench["end"].get<double>() - bench["began"].get<double>()) / 1000.0;
    outcome.seconds_of_stream =
        (bench["end"].get<double>() - bench["first"].get<double>()) / 1000.0;
  }
  pelko.eval("main", "return await window.__PELKO__.invoke('stop_transcription')");
  return outcome;
}

TEST(RelayBench, MessagesPerSecondIntoThePage) {
  std::printf("relay: %ld messages from the native callback into the page's channel callback\n",
              kCount);
  std::printf("%-14s %10s %8s %9s %16s %16s\n", "sent at", "received", "lost", "in order",
              "per s (stream)", "per s (w/ start)");
  for (long rate : {10000L, 20000L, 50000L, 0L}) {
    Outcome o = run(rate);
    std::string sent = rate ? std::to_string(rate) + "/s" : "unpaced";
    std::printf("%-14s %10ld %8ld %9s %16.0f %16.0f\n", sent.c_str(), o.received,
                kCount - o.received, o.in_order ? "yes" : "NO",
                o.seconds_of_stream > 0 ? o.received / o.seconds_of_stream : 0.0,
                o.seconds_from_start > 0 ? o.received / o.seconds_from_start : 0.0);
    std::fflush(stdout);
    EXPECT_TRUE(o.in_order) << sent;
  }
}

}  // namespace
}  // namespace pelko::testing
