// Figures of the real speech engines through a lane, on recorded speech (the
// librivox recordings of pocketsphinx-testdata, 1.5 s apart, delivered as a
// system-audio source delivers them: 44.1 kHz stereo float, 4096 frames):
//   - real-time factor: seconds of audio per second of CPU, audio fed as
//     fast as the lane takes it;
//   - segment delay: from the end of a recording's audio, delivered in real
//     time, to its "segment" message.
// Usage: speech_bench [--no-realtime]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/pocketsphinx_engine.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/recordings.h"

using namespace pelko::transcription;
using namespace pelko::transcription::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr AudioFormat kSystemAudio{44100, 2, SampleType::kFloat32};

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Segments as they arrive, with the wall-clock moment.
struct Arrivals {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, nlohmann::json>> segments;
  static Arrivals& instance() {
    static Arrivals a;
    return a;
  }
  static void record(uint64_t, const char* text) {
    auto m = nlohmann::json::parse(text);
    if (m["type"] != "segment") return;
    std::lock_guard lock(instance().mutex);
    instance().segments.emplace_back(Clock::now(), m);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool realtime = !(argc > 1 && !std::strcmp(argv[1], "--no-realtime"));
  auto recordings = librivox();
  if (recordings.empty()) {
    std::fprintf(stderr, "speech_bench: pocketsphinx-testdata is not installed\n");
    return 1;
  }
  const SpeechStream stream = speechStream(recordings, 1.5);
  const auto buffers = asCapture(stream.samples, kSystemAudio, 4096);
  PocketSphinxEngine engine("/usr/share/pocketsphinx/model/en-us");

  auto runLane = [&](bool paced) {
    Arrivals::instance().segments.clear();
    auto output = std::make_shared<LineOutput>(Emitter{&Arrivals::record, 1});
    auto control = std::make_shared<FakeSource::Control>();
    auto started = Lane::start(Speaker::kOthers, std::make_unique<FakeSource>(control, [] {}),
                               output, engine);
    auto lane = std::get<std::shared_ptr<Lane>>(started);
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    std::vector<Clock::time_point> delivered;  // when each buffer went in
    for (size_t i = 0; i < buffers.size(); ++i) {
      if (paced)
        std::this_thread::sleep_until(wall0 + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(i * 4096 / 44100.0)));
      control->deliver(buffers[i].view());
      delivered.push_back(Clock::now());
    }
    if (paced) std::this_thread::sleep_for(std::chrono::seconds(2));  // the lines come in time
    lane->stopInput();
    lane->finish();
    const double cpu = cpuSeconds() - cpu0;
    return std::make_pair(cpu, delivered);
  };

  // The analyzer's own part of the delay, independent of the machine's
  // load: 300 ms of silence end an utterance, then the decoder finishes it.
  for (const auto& r : recordings) {
    auto made = PocketSphinxEngine::makeRecognizer("/usr/share/pocketsphinx/model/en-us");
    auto& recognizer = *std::get<std::unique_ptr<Recognizer>>(made);
    recognizer.beginUtterance();
    recognizer.accept(r.samples);
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    recognizer.endUtterance();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    const double ms = double(b.tv_sec - a.tv_sec) * 1000 + double(b.tv_nsec - a.tv_nsec) / 1e6;
    std::printf("%s (%.1f s): ending the utterance takes %.0f ms of CPU: a line %.0f ms after "
                "the end of speech on an idle machine\n",
                r.id.c_str(), double(r.samples.size()) / 16000, ms, 300 + ms);
  }

  auto [cpu, unused] = runLane(false);
  std::printf("PocketSphinx through a lane: %.1f s of audio, %.2f s of CPU: real-time factor %.2f "
              "(seconds of audio per second of CPU; %.3f s of CPU per second of audio)\n",
              stream.seconds(), cpu, stream.seconds() / cpu, cpu / stream.seconds());
  (void)unused;

  if (realtime) {
    auto [cpu2, delivered] = runLane(true);
    (void)cpu2;
    std::lock_guard lock(Arrivals::instance().mutex);
    for (const auto& [at, m] : Arrivals::instance().segments) {
      // The recording this line belongs to, and when its last sample went in.
      const double endedMs = m["endedMs"].get<double>();
      for (const auto& p : stream.placed) {
        if (endedMs < p.startSeconds * 1000 || endedMs > p.endSeconds * 1000 + 100) continue;
        const size_t buffer = std::min(delivered.size() - 1,
                                       size_t(p.endSeconds * 44100 / 4096));
        const double delay = std::chrono::duration<double>(at - delivered[buffer]).count();
        std::printf("segment %lld: %.0f ms after the end of its speech was delivered: %s\n",
                    (long long)m["seq"].get<int64_t>(), delay * 1000,
                    m["text"].get<std::string>().c_str());
        break;
      }
    }
  }
  std::printf("Vosk: no figures without a ja-JP model (none can be downloaded here)\n");
  return 0;
}
