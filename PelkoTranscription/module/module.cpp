// The transcription module as the program loads it: the two C entry points of
// include/pelko_transcription.h, and nothing else visible from outside
// (exports.map).
#include "PelkoTranscription/include/pelko_transcription.h"

#ifdef PELKO_INSPECTION
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "PelkoTranscription/entry_points.h"
#endif

// The linker takes an archive's objects only when something refers to them:
// these references bring in the entry points the module exports.
[[gnu::used]] static void (*const kExported[])() = {
    reinterpret_cast<void (*)()>(pelko_transcription_start),
    reinterpret_cast<void (*)()>(pelko_transcription_stop)};

#ifdef PELKO_INSPECTION
namespace {

// Test builds only: with PELKO_INSPECTION_PREFLIGHT_MS=N, a session's
// preflight lasts until the session is stopped and N milliseconds more (as a
// permission prompt answered late), then lets it end with "stopped". The
// whole-program tests use it for sessions that need no audio. With
// PELKO_INSPECTION_PREFLIGHT_BURST=COUNT (and PELKO_INSPECTION_PREFLIGHT_RATE,
// messages per second, 0 or unset for as fast as it can) it first sends COUNT
// "downloading" messages with the progress k/COUNT, for the relay's benchmark.
class HeldPreflight final : public pelko::transcription::Preflight {
 public:
  HeldPreflight(std::chrono::milliseconds after_stop, long burst, long rate)
      : after_stop_(after_stop), burst_(burst), rate_(rate) {}
  std::optional<std::string> check(const pelko::transcription::Emitter& emitter,
                                   std::stop_token stop) override {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    for (long k = 1; k <= burst_ && !stop.stop_requested(); ++k) {
      emitter.send(pelko::transcription::Message::state(
          pelko::transcription::SessionState::kDownloading, double(k) / double(burst_)));
      if (rate_ > 0 && k % 64 == 0) {
        std::this_thread::sleep_until(began + std::chrono::microseconds(k * 1000000 / rate_));
      }
    }
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    std::this_thread::sleep_for(after_stop_);
    return std::nullopt;
  }

 private:
  std::chrono::milliseconds after_stop_;
  long burst_;
  long rate_;
};

long number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

// Runs as the program loads the module, before its first session starts.
[[gnu::constructor]] void hold_preflight_if_asked() {
  const char* ms = std::getenv("PELKO_INSPECTION_PREFLIGHT_MS");
  if (!ms) return;
  auto platform = pelko::transcription::linuxPlatform();
  platform.preflight = std::make_shared<HeldPreflight>(
      std::chrono::milliseconds(std::strtol(ms, nullptr, 10)),
      number("PELKO_INSPECTION_PREFLIGHT_BURST"), number("PELKO_INSPECTION_PREFLIGHT_RATE"));
  pelko::transcription::useEntryPointPlatform(
      std::make_shared<const pelko::transcription::Platform>(std::move(platform)));
}

}  // namespace
#endif
