// The transcription module's per-buffer and per-message costs.
//
// BM_BufferCallback: one lane's buffer callback for a 4096-frame buffer of
// 48 kHz stereo float (conversion to 16 kHz mono 16-bit, the short lock, the
// queue put), with a scripted analyzer draining the queue on its own thread.
// "x_realtime" is seconds of audio handled per second of CPU on the calling
// thread: the multiple of real time per core.
// BM_Emit*: messages per second through Emitter into a C callback that copies
// the text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "PelkoTranscription/buffer_converter.h"
#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/message.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/fake_speech.h"

namespace pelko::transcription {
namespace {

constexpr AudioFormat kCapture{48000, 2, SampleType::kFloat32};
constexpr AudioFormat kAnalyzer{16000, 1, SampleType::kInt16};
constexpr uint32_t kFrames = 4096;

PcmBuffer speechLikeBuffer() {
  PcmBuffer buffer(kCapture, kFrames);
  buffer.setFrameLength(kFrames);
  auto* samples = reinterpret_cast<float*>(buffer.bytes().data());
  for (uint32_t f = 0; f < kFrames; ++f) {
    double t = f / kCapture.sampleRate;
    float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                 0.1 * std::sin(2 * std::numbers::pi * 3100 * t));
    samples[2 * f] = v;
    samples[2 * f + 1] = -v;
  }
  return buffer;
}

void reportRealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kCapture.sampleRate,
                         benchmark::Counter::kIsRate);
}

void BM_BufferCallback(benchmark::State& state) {
  testing::FakeSpeech speech;
  speech.format = kAnalyzer;
  auto control = std::make_shared<testing::FakeSource::Control>();
  auto output = std::make_shared<LineOutput>(Emitter{});
  auto started = Lane::start(Speaker::kMe, std::make_unique<testing::FakeSource>(control, [] {}),
                             output, speech);
  auto lane = std::get<std::shared_ptr<Lane>>(started);
  OnBuffer callback = control->lastCallback();
  PcmBuffer buffer = speechLikeBuffer();
  PcmView view = buffer.view();
  for (auto _ : state)
    callback(view);
  reportRealTime(state);
  lane->stopInput();
  lane->finish();
}
BENCHMARK(BM_BufferCallback);

void BM_ConversionOnly(benchmark::State& state) {
  BufferConverter converter(kAnalyzer);
  PcmBuffer buffer = speechLikeBuffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.convert(buffer.view()));
  reportRealTime(state);
}
BENCHMARK(BM_ConversionOnly);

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

}  // namespace
}  // namespace pelko::transcription
