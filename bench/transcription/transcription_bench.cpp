// The transcription module's per-buffer and per-message costs.
//
// For each capture format that matters (the monitor's float stereo, the
// microphones' 16-bit mono and stereo, at 44.1 and 48 kHz), 4096-frame
// buffers (what the sources ask the server for) converted to the analyzer's
// 16 kHz mono 16-bit:
//
//   BM_BufferCallback/F  one lane's buffer callback: the conversion, the short
//                        lock, the queue put, with a scripted analyzer
//                        draining the queue on its own thread;
//   BM_Conversion/F      the BufferConverter alone (no lane, no queue);
//   BM_Soxr/F            libsoxr called directly on the same input as it
//                        arrives: its sample type and channel count in,
//                        16-bit out (undithered), the converter's quality;
//   BM_Resample/F        the resampling alone: libsoxr on the mono float
//                        signal the converter hands it, float out.
//
// "x_realtime" is seconds of audio handled per second of CPU on the calling
// thread: the multiple of real time per core.
// BM_Emit*: messages per second through Emitter into a C callback that copies
// the text.
//
// Run with repetitions; random interleaving runs the repetitions of the
// different benchmarks mixed, so a shared machine's drift hits them alike:
//
//   pelko_transcription_bench --benchmark_filter=/ --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
//
// After the usual table it prints, for each format, the callback's median
// CPU time over each libsoxr figure's median, and the load average.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "PelkoTranscription/buffer_converter.h"
#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/message.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/fake_speech.h"

namespace pelko::transcription {
namespace {

constexpr AudioFormat kAnalyzer{16000, 1, SampleType::kInt16};
constexpr uint32_t kFrames = 4096;

struct Capture {
  const char* name;
  AudioFormat format;
};

const Capture kCaptures[] = {
    {"f32_stereo_48k", {48000, 2, SampleType::kFloat32}},
    {"f32_stereo_44k1", {44100, 2, SampleType::kFloat32}},
    {"s16_mono_44k1", {44100, 1, SampleType::kInt16}},
    {"s16_mono_48k", {48000, 1, SampleType::kInt16}},
    {"s16_stereo_44k1", {44100, 2, SampleType::kInt16}},
    {"s16_stereo_48k", {48000, 2, SampleType::kInt16}},
};

// Speech-like test audio: two tones, opposite in the two channels' halves.
double speechLike(uint32_t frame, uint32_t channel, double rate) {
  double t = frame / rate;
  double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
             0.1 * std::sin(2 * std::numbers::pi * 3100 * t);
  return channel % 2 ? -0.5 * v : v;
}

PcmBuffer captureBuffer(const AudioFormat& format) {
  PcmBuffer buffer(format, kFrames);
  buffer.setFrameLength(kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t c = 0; c < format.channels; ++c) {
      double v = speechLike(f, c, format.sampleRate);
      std::byte* p = buffer.bytes().data() + (size_t{f} * format.channels + c) *
                                                 bytesPerSample(format.sampleType);
      if (format.sampleType == SampleType::kFloat32) {
        float x = static_cast<float>(v);
        std::memcpy(p, &x, sizeof x);
      } else {
        auto x = static_cast<int16_t>(std::lround(v * 32767));
        std::memcpy(p, &x, sizeof x);
      }
    }
  }
  return buffer;
}

void reportRealTime(benchmark::State& state, const AudioFormat& format) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / format.sampleRate,
                         benchmark::Counter::kIsRate);
}

void BM_BufferCallback(benchmark::State& state, AudioFormat format) {
  testing::FakeSpeech speech;
  speech.format = kAnalyzer;
  auto control = std::make_shared<testing::FakeSource::Control>();
  auto output = std::make_shared<LineOutput>(Emitter{});
  auto started = Lane::start(Speaker::kMe, std::make_unique<testing::FakeSource>(control, [] {}),
                             output, speech);
  auto lane = std::get<std::shared_ptr<Lane>>(started);
  OnBuffer callback = control->lastCallback();
  PcmBuffer buffer = captureBuffer(format);
  PcmView view = buffer.view();
  for (auto _ : state)
    callback(view);
  reportRealTime(state, format);
  lane->stopInput();
  lane->finish();
}

void BM_Conversion(benchmark::State& state, AudioFormat format) {
  BufferConverter converter(kAnalyzer);
  PcmBuffer buffer = captureBuffer(format);
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.convert(buffer.view()));
  reportRealTime(state, format);
}

// Feeds `frames` frames to a resampler, its whole output into `out`.
void resampleAll(benchmark::State& state, soxr_t soxr, const void* in, size_t frames,
                 size_t inFrameBytes, void* out, size_t capacity) {
  size_t consumed = 0;
  while (consumed < frames) {
    size_t used = 0, done = 0;
    if (soxr_process(soxr, static_cast<const char*>(in) + consumed * inFrameBytes,
                     frames - consumed, &used, out, capacity, &done)) {
      state.SkipWithError("soxr_process failed");
      return;
    }
    consumed += used;
    if (used == 0 && done == 0) break;
  }
  benchmark::DoNotOptimize(out);
}

soxr_t makeSoxr(benchmark::State& state, double from, uint32_t channels, soxr_datatype_t in,
                soxr_datatype_t out, unsigned long flags) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(in, out);
  io.flags = flags;
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr =
      soxr_create(from, kAnalyzer.sampleRate, channels, &error, &io, &quality, &runtime);
  if (error) state.SkipWithError(error);
  return soxr;
}

void BM_Soxr(benchmark::State& state, AudioFormat format) {
  soxr_datatype_t in = format.sampleType == SampleType::kFloat32 ? SOXR_FLOAT32_I : SOXR_INT16_I;
  soxr_t soxr = makeSoxr(state, format.sampleRate, format.channels, in, SOXR_INT16_I,
                         SOXR_NO_DITHER);
  if (!soxr) return;
  PcmBuffer buffer = captureBuffer(format);
  std::vector<int16_t> out(size_t{kFrames} * format.channels);
  for (auto _ : state) {
    resampleAll(state, soxr, buffer.bytes().data(), kFrames, format.bytesPerFrame(), out.data(),
                kFrames);
  }
  soxr_delete(soxr);
  reportRealTime(state, format);
}

void BM_Resample(benchmark::State& state, AudioFormat format) {
  soxr_t soxr = makeSoxr(state, format.sampleRate, 1, SOXR_FLOAT32_I, SOXR_FLOAT32_I, 0);
  if (!soxr) return;
  // The mixed signal as the converter hands it to the resampler.
  BufferConverter mixer({format.sampleRate, 1, SampleType::kFloat32});
  auto mixed = mixer.convert(captureBuffer(format).view());
  if (!mixed) {
    state.SkipWithError("no mixed signal");
    return;
  }
  std::vector<float> out(kFrames);
  for (auto _ : state)
    resampleAll(state, soxr, mixed->bytes().data(), kFrames, sizeof(float), out.data(), kFrames);
  soxr_delete(soxr);
  reportRealTime(state, format);
}

std::string copied;
void copyText(uint64_t, const char* json) {
  copied.assign(json, std::strlen(json));
}

void BM_EmitSegment(benchmark::State& state) {
  Emitter emitter{&copyText, 7};
  Line line{42, Speaker::kOthers, 123456, 125000, "今日の会議では来週の予定について話し合います"};
  for (auto _ : state)
    emitter.send(Message::segment(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitSegment);

void BM_EmitPartial(benchmark::State& state) {
  Emitter emitter{&copyText, 7};
  for (auto _ : state)
    emitter.send(Message::partial(Speaker::kMe, "来週の予定について"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitPartial);

void BM_EmitState(benchmark::State& state) {
  Emitter emitter{&copyText, 7};
  for (auto _ : state)
    emitter.send(Message::state(SessionState::kDownloading, 0.25));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitState);

// The console table, then the ratios of the median CPU times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const Capture& capture : kCaptures) {
      auto figure = [&](const char* bench) -> double {
        auto found = medians_.find(std::string(bench) + "/" + capture.name);
        return found == medians_.end() ? NAN : found->second;
      };
      double callback = figure("BM_BufferCallback");
      if (std::isnan(callback)) continue;
      if (!header) {
        std::printf("\nMedian CPU time of the buffer callback over libsoxr's (4096 frames):\n");
        std::printf("%-16s %12s %12s %12s %12s %10s %10s\n", "format", "callback", "conversion",
                    "soxr", "resample", "cb/soxr", "cb/resample");
        header = true;
      }
      double soxr = figure("BM_Soxr"), resample = figure("BM_Resample");
      std::printf("%-16s %12.0f %12.0f %12.0f %12.0f %10.2f %10.2f\n", capture.name, callback,
                  figure("BM_Conversion"), soxr, resample, callback / soxr, callback / resample);
    }
    if (header) std::printf("(times in the benchmarks' unit, ns unless told otherwise)\n");
    double load[3];
    if (getloadavg(load, 3) == 3)
      std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }

 private:
  std::map<std::string, double> medians_;
};

void registerPerFormat() {
  for (const Capture& capture : kCaptures) {
    std::string suffix = std::string("/") + capture.name;
    benchmark::RegisterBenchmark(("BM_BufferCallback" + suffix).c_str(), BM_BufferCallback,
                                 capture.format);
    benchmark::RegisterBenchmark(("BM_Conversion" + suffix).c_str(), BM_Conversion,
                                 capture.format);
    benchmark::RegisterBenchmark(("BM_Soxr" + suffix).c_str(), BM_Soxr, capture.format);
    benchmark::RegisterBenchmark(("BM_Resample" + suffix).c_str(), BM_Resample, capture.format);
  }
}

}  // namespace
}  // namespace pelko::transcription

int main(int argc, char** argv) {
  pelko::transcription::registerPerFormat();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pelko::transcription::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
