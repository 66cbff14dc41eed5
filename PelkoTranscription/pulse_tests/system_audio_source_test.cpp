/*
 * Runs SystemAudioSource against a live PulseAudio test server, covering recording of the default
 * sink as stereo in that sink's rate and sample type, downmixing, errors at creation, loss reports
 * for a changed default sink or a broken capture, stop in any state, and the owner dropping the
 * source from inside a buffer. The format and sink name are known right after create, before
 * start. A change of default sink is reported as a loss while capture goes on from the sink it
 * started on. Each test gathers buffers and losses in a Capture and waits on its conditions.
 */
#include "PelkoTranscription/system_audio_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "PelkoTranscription/testing/capture.h"
#include "PelkoTranscription/testing/pulse_server.h"

namespace pelko::transcription {
namespace {

using namespace testing;

// The sound every application plays goes to "speaker" (48 kHz float); a
// second sink "other" is there to become the default.
const std::vector<std::string> kSinks = {
    "load-module module-null-sink sink_name=speaker rate=48000 format=float32le channels=2",
    "load-module module-null-sink sink_name=other rate=44100 format=s16le channels=2",
    "set-default-sink speaker",
};
// Matches the "speaker" sink in kSinks: 48 kHz, two channels, float32le.
constexpr AudioFormat kSpeakerFormat{48000, 2, SampleType::kFloat32};

// Unwraps create's variant; on a SourceError it records a non-fatal failure and returns null for
// the caller's ASSERT_TRUE.
std::unique_ptr<SystemAudioSource> made(Capture& capture) {
  auto result = SystemAudioSource::create(capture.lostCallback());
  if (auto* error = std::get_if<SourceError>(&result)) {
    ADD_FAILURE() << "creation failed: " << error->status;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<SystemAudioSource>>(result));
}

TEST(SystemAudioSource, RecordsWhatAnotherProcessPlaysAsStereoInTheMonitorsFormat) {
  PulseServer server(kSinks);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  // Both are fixed by create, before start.
  EXPECT_EQ(source->format(), kSpeakerFormat);
  EXPECT_EQ(source->sinkName(), "speaker");
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);

  ASSERT_TRUE(server.play("speaker", Tone{440, 0.5, 2, 48000, 2}));
  ASSERT_TRUE(capture.waitLoud(kSpeakerFormat, 1.5));
  source->stop();

  for (const AudioFormat& format : capture.formats())
    ASSERT_EQ(format, kSpeakerFormat);
  // "pelko.system-audio" cut to 15 characters; every buffer arrives on this one thread.
  EXPECT_EQ(capture.threadNames(), (std::vector<std::string>{"pelko.system-au"}));
  EXPECT_TRUE(capture.oneThreadAtATime());
  for (uint32_t channel : {0u, 1u}) {
    auto measured = measure(capture.channel(kSpeakerFormat, channel), 48000);
    ASSERT_TRUE(measured) << channel;
    EXPECT_NEAR(measured->hz, 440.0, 0.5) << channel;
    // Amplitude 0.5 gives an RMS of 0.5 / √2 ≈ 0.354 on each channel.
    EXPECT_NEAR(measured->rms, 0.5 / std::sqrt(2.0), 0.01) << channel;
  }
  EXPECT_EQ(capture.losses(), 0);
}

// A six-channel s24le sink at 32 kHz must come out as two channels, still at 32 kHz and still
// 24-bit.
TEST(SystemAudioSource, MixesASurroundSinkDownToStereoAtItsOwnRateAndType) {
  PulseServer server(
      {"load-module module-null-sink sink_name=surround rate=32000 "
       "format=s24le channels=6 channel_map=surround-51",
       "set-default-sink surround"});
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  const AudioFormat stereo{32000, 2, SampleType::kInt24};
  EXPECT_EQ(source->format(), stereo);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);
  ASSERT_TRUE(server.play("surround", Tone{1000, 0.5, 2, 32000, 2}));
  ASSERT_TRUE(capture.waitLoud(stereo, 1.0));
  source->stop();
  // Only channel 0 is measured for the tone's frequency.
  auto measured = measure(capture.channel(stereo, 0), 32000);
  ASSERT_TRUE(measured);
  EXPECT_NEAR(measured->hz, 1000.0, 1.0);
}

TEST(SystemAudioSource, CreationFailsCleanlyWithTheServersErrorOrAnUnusableFormat) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    bool serverRuns;
    SourceError error;
  } const cases[] = {
      {"no server", kSinks, false, SourceError::fromStatus(PA_ERR_CONNECTIONREFUSED)},
      {"no default sink", {}, true, SourceError::fromStatus(PA_ERR_NOENTITY)},
      {"a-law",
       {"load-module module-null-sink sink_name=law format=alaw", "set-default-sink law"},
       true,
       SourceError::unsupportedFormat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(c.script);
    ASSERT_TRUE(server.started());
    if (!c.serverRuns) server.kill();
    // Creation alone must fail; no start is involved.
    auto result = SystemAudioSource::create([] {});
    ASSERT_TRUE(std::holds_alternative<SourceError>(result));
    EXPECT_EQ(std::get<SourceError>(result), c.error);
  }
}

TEST(SystemAudioSource, ANewDefaultSinkIsReportedOncePerChangeAndNeverAfterStop) {
  PulseServer server(kSinks);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto source = made(capture);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->start(capture.callback()), std::nullopt);

  ASSERT_TRUE(server.pactl({"set-default-sink", "other"}));
  // The loss is reported on the same named thread that delivers the buffers.
  ASSERT_TRUE(capture.waitLosses(1));
  EXPECT_EQ(capture.lossThreadNames(), (std::vector<std::string>{"pelko.system-au"}));
  // Other settings change too, and the same default is set again: neither
  // is a change of the output. The change after them shows they were seen.
  ASSERT_TRUE(server.pactl({"set-default-source", "other.monitor"}));
  ASSERT_TRUE(server.pactl({"set-default-sink", "other"}));
  ASSERT_TRUE(server.pactl({"set-default-sink", "speaker"}));
  ASSERT_TRUE(capture.waitLosses(2));

  // Capture goes on from the sink it started on.
  ASSERT_TRUE(server.play("speaker", Tone{440, 0.5, 1, 48000, 2}));
  ASSERT_TRUE(capture.waitLoud(kSpeakerFormat, 0.7));

  source->stop();
  source->stop();  // twice is harmless
  // A second source sees the next change; the stopped one does not.
  Capture witness;
  auto second = made(witness);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->start(witness.callback()), std::nullopt);
  ASSERT_TRUE(server.pactl({"set-default-sink", "other"}));
  ASSERT_TRUE(witness.waitLosses(1));
  EXPECT_EQ(capture.losses(), 2);
}

TEST(SystemAudioSource, TheServerOrTheSinkGoingAwayIsReportedOnce) {
  struct Case {
    const char* name;
    std::function<void(PulseServer&)> breakDown;
    int losses;
  } const cases[] = {
      {"the server ends", [](PulseServer& s) { s.kill(); }, 1},
      // The capture breaks, and the default sink changes (to none): one each.
      {"the sink is removed",
       [](PulseServer& s) {
         // A failing ASSERT here returns only from this lambda; the test then fails at waitLosses.
         ASSERT_TRUE(s.pactl({"unload-module", "module-null-sink"}));
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(
        {"load-module module-null-sink sink_name=speaker", "set-default-sink speaker"});
    ASSERT_TRUE(server.started());
    Capture capture;
    auto source = made(capture);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->start(capture.callback()), std::nullopt);
    c.breakDown(server);
    ASSERT_TRUE(capture.waitLosses(c.losses));
    source->stop();
    source->stop();
    EXPECT_EQ(capture.losses(), c.losses);
  }
}

TEST(SystemAudioSource, StopWithoutStartOrAfterAFailedStartIsHarmless) {
  PulseServer server(kSinks);
  ASSERT_TRUE(server.started());
  Capture capture;
  auto idle = made(capture);
  ASSERT_TRUE(idle);
  idle->stop();
  idle->stop();
  // Start after stop returns an error rather than starting capture.
  EXPECT_NE(idle->start(capture.callback()), std::nullopt);  // a stopped source is not restarted

  // The sink goes between creation and start: the start fails, stop cleans up.
  auto late = made(capture);
  ASSERT_TRUE(late);
  // Unloading the null sink removes the sink that `late` was created for, so its start fails.
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  EXPECT_NE(late->start(capture.callback()), std::nullopt);
  late->stop();
  // Destroying the source after a failed start and a stop must report no loss.
  late.reset();
  EXPECT_EQ(capture.losses(), 0);
}

}  // namespace
}  // namespace pelko::transcription

namespace pelko::transcription {
namespace {

TEST(SystemAudioSource, ItsOwnerMayDropItFromInsideABuffer) {
  testing::PulseServer server(kSinks);
  ASSERT_TRUE(server.started());
  auto made = SystemAudioSource::create([] {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SystemAudioSource>>(made));
  SystemAudioSource* raw = std::get<std::unique_ptr<SystemAudioSource>>(made).get();
  // The source is held in a shared unique_ptr that the callback captures, so the callback can
  // destroy the source that is calling it.
  auto owner = std::make_shared<std::unique_ptr<SystemAudioSource>>(
      std::move(std::get<std::unique_ptr<SystemAudioSource>>(made)));
  std::atomic<int> calls{0};
  ASSERT_EQ(raw->start([owner, &calls](const PcmView&) {
    if (++calls == 1) owner->reset();
  }),
            std::nullopt);
  // Plays for 5 s in a separate process, which is stopped by pid once the checks are done waiting.
  pid_t player = server.startPlaying("speaker", testing::Tone{440, 0.5, 5, 48000, 2});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Gives any further buffer time to arrive; none may come once the source is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  testing::PulseServer::stopPlaying(player);
  EXPECT_EQ(calls, 1);
  auto outputs = server.pactlOutput({"list", "short", "source-outputs"});
  ASSERT_TRUE(outputs);
  // This script loads no remap sources, so any source output left would belong to the source.
  EXPECT_EQ(*outputs, "");  // its stream is gone from the server
}

}  // namespace
}  // namespace pelko::transcription
