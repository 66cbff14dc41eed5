// A whole session through the C entry points, with the real sources of this
// build recording from a test server, and the scripted speech engine.
#include <gtest/gtest.h>

#include "PelkoTranscription/entry_points.h"
#include "PelkoTranscription/include/pelko_transcription.h"
#include "PelkoTranscription/testing/fake_platform.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/testing/pulse_server.h"

namespace pelko::transcription {
namespace {

using namespace testing;

// "speaker" is the default sink (the system audio); "mic" the default
// source, fed by playing into "feed".
const std::vector<std::string> kDesktop = {
    "load-module module-null-sink sink_name=speaker rate=48000 format=float32le channels=2",
    "load-module module-null-sink sink_name=feed rate=44100 format=s16le channels=1",
    "load-module module-remap-source master=feed.monitor source_name=mic",
    "set-default-sink speaker",
    "set-default-source mic",
};

// The platform of this build, with a preflight that lets the session go on
// and the scripted analyzer in place of a speech engine.
std::shared_ptr<const Platform> withScriptedSpeech(FakePlatform& fake) {
  Platform platform = linuxPlatform();
  platform.preflight = fake.preflight;
  platform.speech = fake.speech;
  platform.laneTiming.now = fake.now;  // every lane's offset 0
  return std::make_shared<const Platform>(std::move(platform));
}

class EntryPointsOnTheServer : public ::testing::Test {
 protected:
  void TearDown() override { useEntryPointPlatform(nullptr); }
};

TEST_F(EntryPointsOnTheServer, ASessionRecordsBothSourcesAndStopsWithoutTheCutOff) {
  PulseServer server(kDesktop);
  ASSERT_TRUE(server.started());
  FakePlatform fake;
  useEntryPointPlatform(withScriptedSpeech(fake));
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  ASSERT_TRUE(log.waitFor(kRecording));

  // Both lanes get what is played: the microphone's and the speaker's.
  pid_t others = server.startPlaying("speaker", Tone{440, 0.5, 30, 48000, 2});
  pid_t me = server.startPlaying("feed", Tone{300, 0.5, 30, 44100, 1});
  auto meAnalyzer = fake.speech->analyzer(0);
  auto othersAnalyzer = fake.speech->analyzer(1);
  const auto oneSecond = [](FakeAnalyzer& a) {
    for (int i = 0; i < 400 && a.framesReceived() < 16000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return a.framesReceived() >= 16000;
  };
  EXPECT_TRUE(oneSecond(*meAnalyzer));
  EXPECT_TRUE(oneSecond(*othersAnalyzer));
  meAnalyzer->transcriber().push("hello", true, 0, 1);
  ASSERT_TRUE(log.waitForCount(3));
  othersAnalyzer->transcriber().push("hi", true, 0.5, 1);
  ASSERT_TRUE(log.waitForCount(4));

  pelko_transcription_stop();
  ASSERT_TRUE(log.waitForFinal());
  PulseServer::stopPlaying(me);
  PulseServer::stopPlaying(others);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             kPreparing,
                             kRecording,
                             segment(1, Speaker::kMe, 0, 1000, "hello"),
                             segment(2, Speaker::kOthers, 500, 1500, "hi"),
                             kStopped,
                         }));
  // Both analyzers finalized what they were given: the cut-off did not end
  // them.
  for (auto* analyzer : {meAnalyzer.get(), othersAnalyzer.get()}) {
    EXPECT_EQ(analyzer->count("finalize"), 1);
    EXPECT_EQ(analyzer->count("cancel"), 0);
    EXPECT_EQ(analyzer->lastInputFormat(), fake.speech->format);
  }
}

TEST_F(EntryPointsOnTheServer, WithoutAServerBothSourcesFailAndTheSessionEnds) {
  PulseServer server(kDesktop);
  ASSERT_TRUE(server.started());
  server.kill();
  FakePlatform fake;
  useEntryPointPlatform(withScriptedSpeech(fake));
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  ASSERT_TRUE(log.waitForFinal());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, sourceFailed(Speaker::kMe),
                                                   sourceFailed(Speaker::kOthers), kStopped}));
}

TEST_F(EntryPointsOnTheServer, ANewDefaultSinkWhileRecordingIsReportedForOthers) {
  std::vector<std::string> script = kDesktop;
  script.push_back("load-module module-null-sink sink_name=headphones");
  PulseServer server(script);
  ASSERT_TRUE(server.started());
  FakePlatform fake;
  useEntryPointPlatform(withScriptedSpeech(fake));
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  ASSERT_TRUE(log.waitFor(kRecording));
  ASSERT_TRUE(server.pactl({"set-default-sink", "headphones"}));
  ASSERT_TRUE(log.waitFor(sourceFailed(Speaker::kOthers)));
  pelko_transcription_stop();
  ASSERT_TRUE(log.waitForFinal());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording,
                                                   sourceFailed(Speaker::kOthers), kStopped}));
}

}  // namespace
}  // namespace pelko::transcription
