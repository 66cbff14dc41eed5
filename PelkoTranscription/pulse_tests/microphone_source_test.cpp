/*
 * Runs MicrophoneSource against a live PulseAudio test server built from a module script, covering
 * capture of the default source in that source's own format, restart when the default source
 * changes, loss reports, stop in every state, and the owner dropping the source from inside its
 * own buffer callback. Each test makes the source through `made` and hands it a Capture, which
 * records each buffer's format, samples and thread, and each loss. Tones played into the null
 * sinks "feed" and "feed2" reach "mic" and "mic2" through their monitors. Tests wait on Capture
 * conditions rather than fixed delays, except where they wait to show that something does not
 * happen.
 */
#include "PelkoTranscription/microphone_source.h"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/testing/capture.h"
#include "PelkoTranscription/testing/fake_speech.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/testing/pulse_server.h"

namespace pelko::transcription {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Two "microphones", each a source fed by playing into a null sink: "mic"
// (48 kHz mono float) and "mic2" (22.05 kHz stereo 16-bit); "law" is a
// source in a format the converter cannot read.
const std::vector<std::string> kMicrophones = {
    "load-module module-null-sink sink_name=feed rate=48000 format=float32le channels=2",
    "load-module module-remap-source master=feed.monitor source_name=mic format=float32le "
    "rate=48000 channels=1 channel_map=mono master_channel_map=front-left",
    "load-module module-null-sink sink_name=feed2 rate=22050 format=s16le channels=2",
    "load-module module-remap-source master=feed2.monitor source_name=mic2 format=s16le "
    "rate=22050 channels=2",
    "load-module module-null-sink sink_name=law format=alaw",
    "set-default-source mic",
};
// Matches the "mic" remap source in the script: 48 kHz, one channel, float32le.
constexpr AudioFormat kMic{48000, 1, SampleType::kFloat32};
// Matches "mic2": 22.05 kHz, two channels, s16le.
constexpr AudioFormat kMic2{22050, 2, SampleType::kInt16};

// Unwraps create's variant; on a SourceError it records a non-fatal failure and returns null, so
// each caller follows with ASSERT_TRUE(source).
std::unique_ptr<MicrophoneSource> made(Capture& capture) {
  auto result = MicrophoneSource::create(capture.lostCallback());
  if (auto* error = std::get_if<SourceError>(&result)) {
    ADD_FAILURE() << "creation failed: " << error->status;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<MicrophoneSource>>(result));
}

// Counts the entries in Capture's format list; tests compare this count before and after a step to
// see whether anything arrived.
size_t buffers(const Capture& capture) {
  return capture.formats().size();
}

// Seconds of audio captured in `format`.
double seconds(const Capture& capture, const AudioFormat& format) {
  // Only channel 0 of the buffers in `format` counts, so each format's audio is measured on its
  // own; for example, 11025 frames in kMic2 is 11025 / 22050 = 0.5 s.
  return double(capture.channel(format, 0).size()) / format.sampleRate;
}

// The source's record streams on the server (the server's own remapping
// streams are not counted); nothing when pactl failed.
std::optional<size_t> ourStreams(const PulseServer& server) {
  // The server's own remap sources also appear as source outputs, so only entries carrying the
  // source's stream name are counted.
  auto outputs = server.pactlOutput({"list", "source-outputs"});
  if (!outputs) return std::nullopt;
  size_t count = 0;
  // Each search resumes one character past the last match, so each occurrence is counted exactly
  // once.
  for (size_t at = outputs->find("\"pelko microphone\""); at != std::string::npos;
       at = outputs->find("\"pelko microphone\"", at + 1))
    ++count;
  // Zero here means pactl ran and found no stream; nullopt is kept for pactl failing.
  return count;
}

TEST(MicrophoneSource, RecordsTheDefaultSourceInItsOwnFormatAskingForVoiceProcessing) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);
  EXPECT_EQ(source->format(), kMic);
  // One record stream on the server, and not one per channel or per attempt.
  EXPECT_EQ(ourStreams(server), 1u);

  // The server records the stream as a call's, and is asked for its echo
  // canceller (this server has none: capture works without it).
  auto outputs = server.pactlOutput({"list", "source-outputs"});
  ASSERT_TRUE(outputs);
  EXPECT_NE(outputs->find("media.role = \"phone\""), std::string::npos) << *outputs;
  EXPECT_NE(outputs->find("filter.want = \"echo-cancel\""), std::string::npos) << *outputs;

  // 440 Hz at amplitude 0.5 for 1.5 s, stereo at 48 kHz; "mic" takes the front-left channel of
  // feed's monitor.
  ASSERT_TRUE(server.play("feed", Tone{440, 0.5, 1.5, 48000, 2}));
  ASSERT_TRUE(capture.waitLoud(kMic, 1.0));
  source->stop();

  for (const AudioFormat& format : capture.formats())
    ASSERT_EQ(format, kMic);
  // Every buffer arrives on one thread with this name.
  EXPECT_EQ(capture.threadNames(), (std::vector<std::string>{"pelko.mic-input"}));
  EXPECT_TRUE(capture.oneThreadAtATime());
  auto measured = measure(capture.channel(kMic, 0), kMic.sampleRate);
  ASSERT_TRUE(measured);
  EXPECT_NEAR(measured->hz, 440.0, 0.5);
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354.
  EXPECT_NEAR(measured->rms, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(capture.losses(), 0);
  // After stop the source reports no format.
  EXPECT_EQ(source->format(), std::nullopt);
}

// A source that shows the test every buffer before its lane gets it.
class Tapped final : public AudioSource {
 public:
  Tapped(std::unique_ptr<AudioSource> inner, Capture& capture)
      : inner_(std::move(inner)), capture_(capture) {}
  std::optional<SourceError> start(OnBuffer onBuffer) override {
    return inner_->start([tap = capture_.callback(), onBuffer](const PcmView& view) {
      tap(view);
      onBuffer(view);
    });
  }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<AudioSource> inner_;
  Capture& capture_;
};

TEST(MicrophoneSource, ANewDefaultSourceRestartsCaptureInItsFormatAndTheLaneFollows) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  // Kept before ownership moves into Tapped and the lane, so the test can still read the current
  // format; it stays valid while the lane holds the source.
  MicrophoneSource* microphone = source.get();
  FakeSpeech speech;
  MessageLog log;
  auto output = std::make_shared<LineOutput>(log.emitter(), wallClockSeconds());
  auto started = Lane::start(Speaker::kMe, std::make_unique<Tapped>(std::move(source), capture),
                             output, speech);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Lane>>(started));
  auto lane = std::get<std::shared_ptr<Lane>>(started);

  ASSERT_TRUE(server.play("feed", Tone{440, 0.5, 1, 48000, 2}));
  ASSERT_TRUE(capture.waitLoud(kMic, 0.7));

  // The source is expected to restart on "mic2" by itself, with no loss.
  ASSERT_TRUE(server.pactl({"set-default-source", "mic2"}));
  // Silence counts here: this only waits until buffers in the new format make up more than 0.2 s.
  ASSERT_TRUE(capture.waitUntil([](const Capture& c) { return seconds(c, kMic2) > 0.2; }));
  EXPECT_EQ(microphone->format(), kMic2);
  ASSERT_TRUE(server.play("feed2", Tone{1000, 0.5, 1, 22050, 2}));
  ASSERT_TRUE(capture.waitLoud(kMic2, 0.7));

  // Input is stopped first, so finish waits for the lane to run out rather than for more audio.
  lane->stopInput();
  lane->finish();

  // Before the change only the first format, after it only the second.
  std::vector<AudioFormat> formats = capture.formats();
  // Finds the first buffer in the new format; no buffer in the old format may come after it.
  auto firstNew = std::find(formats.begin(), formats.end(), kMic2);
  ASSERT_NE(firstNew, formats.end());
  EXPECT_EQ(std::count(firstNew, formats.end(), kMic), 0);
  for (uint32_t channel : {0u, 1u}) {
    // feed2 is stereo, so both channels of "mic2" must carry the 1000 Hz tone.
    auto measured = measure(capture.channel(kMic2, channel), kMic2.sampleRate);
    ASSERT_TRUE(measured) << channel;
    EXPECT_NEAR(measured->hz, 1000.0, 1.0) << channel;
  }
  // The lane converted both: every captured second reached the analyzer at
  // its rate (give or take what a converter holds back when replaced).
  auto analyzer = speech.analyzer(0);
  EXPECT_EQ(analyzer->lastInputFormat(), speech.format);
  const double captured = seconds(capture, kMic) + seconds(capture, kMic2);
  // Every second captured in either format should reach the analyzer as 16000 frames, within 0.05
  // s (800 frames); for example, 1.5 s captured expects 24000 ± 800.
  EXPECT_NEAR(double(analyzer->framesReceived()), captured * 16000, 0.05 * 16000);
  EXPECT_EQ(capture.losses(), 0);
}

TEST(MicrophoneSource, AFailedRestartIsLostOnceAndALaterChangeResumesSilently) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);

  // A default source whose format cannot be read: the restart fails.
  ASSERT_TRUE(server.pactl({"set-default-source", "law.monitor"}));
  ASSERT_TRUE(capture.waitLosses(1));
  // The loss is reported on another thread than the buffers, whose name is "pelko.microphone" cut
  // to 15 characters.
  EXPECT_EQ(capture.lossThreadNames(), (std::vector<std::string>{"pelko.microphon"}));
  // While no capture runs, the source reports no format.
  EXPECT_EQ(source->format(), std::nullopt);
  const size_t before = buffers(capture);

  // A later usable default source resumes capture without a second loss report.
  ASSERT_TRUE(server.pactl({"set-default-source", "mic2"}));
  ASSERT_TRUE(capture.waitUntil([](const Capture& c) { return seconds(c, kMic2) > 0.2; }));
  EXPECT_EQ(source->format(), kMic2);
  ASSERT_TRUE(server.play("feed2", Tone{1000, 0.5, 1, 22050, 2}));
  ASSERT_TRUE(capture.waitLoud(kMic2, 0.7));
  EXPECT_GT(buffers(capture), before);
  EXPECT_EQ(capture.losses(), 1);
  source->stop();
}

TEST(MicrophoneSource, TheServerGoingAwayIsLostOnceAndStopAfterItIsHarmless) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);
  server.kill();
  ASSERT_TRUE(capture.waitLosses(1));
  // Waits long enough that a second report would have arrived if one were sent.
  std::this_thread::sleep_for(500ms);  // room for a second report, which must not come
  source->stop();
  // A second stop after the loss must also be harmless.
  source->stop();
  EXPECT_EQ(capture.losses(), 1);
}

TEST(MicrophoneSource, AfterStopNoChangeRestartsAnything) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);
  ASSERT_TRUE(capture.waitUntil([](const Capture& c) { return buffers(c) > 0; }));
  source->stop();
  const size_t stopped = buffers(capture);

  // Both a usable and an unusable change come after the stop; neither may start capture or report
  // a loss.
  ASSERT_TRUE(server.pactl({"set-default-source", "mic2"}));
  ASSERT_TRUE(server.pactl({"set-default-source", "law.monitor"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(buffers(capture), stopped);
  EXPECT_EQ(capture.losses(), 0);
  // Stop also removed the record stream from the server.
  EXPECT_EQ(ourStreams(server), 0u);  // no stream left on the server
}

TEST(MicrophoneSource, AFailedStartLeavesNoStreamAndNoListener) {
  struct Case {
    const char* name;
    bool serverRuns;
    SourceError error;
  } const cases[] = {
      {"no server", false, SourceError::fromStatus(PA_ERR_CONNECTIONREFUSED)},
      {"a default source in a format that cannot be read", true, SourceError::unsupportedFormat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(kMicrophones);
    ASSERT_TRUE(server.started());
    // Set in both cases, before any kill, so a start against a running server fails on the format.
    ASSERT_TRUE(server.pactl({"set-default-source", "law.monitor"}));
    if (!c.serverRuns) server.kill();
    Capture capture;
    auto source = made(capture);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->start(capture.callback()), c.error);
    if (c.serverRuns) {
      // Nothing listens: a usable default source now restarts nothing.
      ASSERT_TRUE(server.pactl({"set-default-source", "mic"}));
      ASSERT_TRUE(server.play("feed", Tone{440, 0.5, 0.5, 48000, 2}));
      EXPECT_EQ(ourStreams(server), 0u);
    }
    source->stop();
    source->stop();
    // A failed start delivers no buffers and reports no loss.
    EXPECT_EQ(buffers(capture), 0u);
    EXPECT_EQ(capture.losses(), 0);
  }
}

TEST(MicrophoneSource, StopWithoutStartIsHarmlessAndTheSourceCanStartAfterIt) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  // Stop before any start, twice, must leave the source able to start afterwards.
  source->stop();
  source->stop();
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);
  ASSERT_TRUE(capture.waitUntil([](const Capture& c) { return buffers(c) > 0; }));
  source->stop();
  EXPECT_EQ(capture.losses(), 0);
}

TEST(MicrophoneSource, ItsOwnerMayDropItFromInsideABuffer) {
  PulseServer server(kMicrophones);
  ASSERT_TRUE(server.started());
  Capture capture;
  std::atomic<int> calls{0};
  std::unique_ptr<MicrophoneSource> source = made(capture);
  ASSERT_TRUE(source);
  MicrophoneSource* raw = source.get();
  // The source is held in a shared unique_ptr that the callback captures, so the callback can
  // destroy the source that is calling it.
  std::shared_ptr<std::unique_ptr<MicrophoneSource>> owner =
      std::make_shared<std::unique_ptr<MicrophoneSource>>(std::move(source));
  ASSERT_EQ(raw->start([owner, &calls](const PcmView&) {
    // Only the first buffer resets the owner, which destroys the source on its own capture thread.
    if (++calls == 1) owner->reset();
  }),
            std::nullopt);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (calls == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(calls, 1);
  // No buffer may arrive after the source has been destroyed.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(calls, 1);
  // The source let go of its connection: no stream on the server.
  deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 s, because the stream can remain on the server for a while after the source
  // lets go of it.
  while (ourStreams(server) != 0u && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ourStreams(server), 0u);
}

}  // namespace
}  // namespace pelko::transcription
