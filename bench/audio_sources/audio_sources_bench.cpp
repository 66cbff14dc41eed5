// What the two audio sources cost on their delivery threads, with both lanes
// converting (to 16 kHz mono 16-bit, the scripted analyzer draining them).
//
//   build/test/bench/audio_sources/pelko_audio_sources_bench [SECONDS]
//
// Starts a private PulseAudio server ("speaker", 48 kHz stereo float, is the
// default sink; "mic", 44.1 kHz mono 16-bit, the default source), plays a
// tone into each for SECONDS (default 30), and prints for each source the
// CPU time of its delivery thread per minute of captured audio (everything
// that thread does: reading from the server and the lane's conversion), and
// the longest and the mean time one delivery callback (the lane's conversion
// and queueing) took; the first callback, which makes the lane's converter,
// is shown apart.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/microphone_source.h"
#include "PelkoTranscription/system_audio_source.h"
#include "PelkoTranscription/testing/fake_speech.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/testing/pulse_server.h"

namespace pelko::transcription {
namespace {

using Clock = std::chrono::steady_clock;

// A source that times every delivery into its lane.
class Timed final : public AudioSource {
 public:
  explicit Timed(std::unique_ptr<AudioSource> inner) : inner_(std::move(inner)) {}
  std::optional<SourceError> start(OnBuffer onBuffer) override {
    return inner_->start([this, onBuffer](const PcmView& view) {
      auto begin = Clock::now();
      onBuffer(view);
      auto took = Clock::now() - begin;
      std::lock_guard lock(mutex_);
      if (calls_ == 0)
        first_ = took;
      else
        longest_ = std::max(longest_, took);
      total_ += took;
      ++calls_;
      seconds_ += view.frameLength / view.format.sampleRate;
    });
  }
  void stop() override { inner_->stop(); }

  std::mutex mutex_;
  Clock::duration first_{};    // the first buffer's, which makes the lane's converter
  Clock::duration longest_{};  // of every later buffer
  Clock::duration total_{};
  uint64_t calls_ = 0;
  double seconds_ = 0;  // of captured audio

 private:
  std::unique_ptr<AudioSource> inner_;
};

// CPU seconds of this process's thread named `name` (the scheduler's own
// count, in nanoseconds), or -1 when there is none.
double threadCpuSeconds(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long onCpu = 0;
    if (!(schedstat >> onCpu)) return -1;
    return double(onCpu) / 1e9;
  }
  return -1;
}

template <typename Made>
std::unique_ptr<AudioSource> unwrap(Made made, const char* what) {
  if (auto* error = std::get_if<SourceError>(&made)) {
    std::fprintf(stderr, "%s: no source (status %d)\n", what, error->status);
    std::exit(1);
  }
  return std::move(std::get<0>(made));
}

int run(double seconds) {
  testing::PulseServer server({
      "load-module module-null-sink sink_name=speaker rate=48000 format=float32le channels=2",
      "load-module module-null-sink sink_name=feed rate=44100 format=s16le channels=1",
      "load-module module-remap-source master=feed.monitor source_name=mic",
      "set-default-sink speaker",
      "set-default-source mic",
  });
  if (!server.started()) {
    std::fprintf(stderr, "no PulseAudio server\n");
    return 1;
  }
  testing::FakeSpeech speech;
  testing::MessageLog log;
  auto output = std::make_shared<LineOutput>(log.emitter(), wallClockSeconds());
  auto mic = std::make_unique<Timed>(unwrap(MicrophoneSource::create([] {}), "microphone"));
  auto system = std::make_unique<Timed>(unwrap(SystemAudioSource::create([] {}), "system audio"));
  Timed* micTimes = mic.get();
  Timed* systemTimes = system.get();
  auto me =
      std::get<std::shared_ptr<Lane>>(Lane::start(Speaker::kMe, std::move(mic), output, speech));
  auto others = std::get<std::shared_ptr<Lane>>(
      Lane::start(Speaker::kOthers, std::move(system), output, speech));

  pid_t toSpeaker = server.startPlaying("speaker", testing::Tone{440, 0.5, seconds + 5, 48000, 2});
  pid_t toMic = server.startPlaying("feed", testing::Tone{300, 0.5, seconds + 5, 44100, 1});
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double micCpu = threadCpuSeconds("pelko.mic-input");
  const double systemCpu = threadCpuSeconds("pelko.system-au");
  me->stopInput();
  others->stopInput();
  me->finish();
  others->finish();
  testing::PulseServer::stopPlaying(toSpeaker);
  testing::PulseServer::stopPlaying(toMic);

  auto report = [](const char* name, Timed& t, double cpu) {
    std::lock_guard lock(t.mutex_);
    using us = std::chrono::duration<double, std::micro>;
    std::printf(
        "%-12s %6.1f s of audio in %5llu buffers: delivery thread %6.3f s CPU per minute of "
        "audio; callback longest %7.1f us (first, making the converter, %7.1f us), mean %6.1f "
        "us\n",
        name, t.seconds_, static_cast<unsigned long long>(t.calls_),
        t.seconds_ > 0 ? cpu / (t.seconds_ / 60) : 0.0, us(t.longest_).count(),
        us(t.first_).count(), t.calls_ ? us(t.total_).count() / double(t.calls_) : 0.0);
  };
  report("microphone", *micTimes, micCpu);
  report("system audio", *systemTimes, systemCpu);
  return 0;
}

}  // namespace
}  // namespace pelko::transcription

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  if (seconds <= 0) seconds = 30;
  return pelko::transcription::run(seconds);
}
