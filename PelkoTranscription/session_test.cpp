#include "PelkoTranscription/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "PelkoTranscription/testing/fake_platform.h"
#include "PelkoTranscription/testing/message_log.h"

namespace pelko::transcription {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Recorded into the session's own log when the end handler runs, so the
// expected sequences show where it ran among the messages.
const std::string kOnEnd = "<onEnd>";
const std::string kDownloading0 = R"({"type":"state","state":"downloading","progress":0.0})";
const std::string kDownloadingHalf = R"({"type":"state","state":"downloading","progress":0.5})";

constexpr AudioFormat kCapture{48000, 2, SampleType::kFloat32};

struct Run {
  FakePlatform& fake;
  Session& session;
  MessageLog& log;

  void deliver(FakeSource::Control& source) {
    PcmBuffer buffer = silence(kCapture, 4096);
    EXPECT_TRUE(source.deliver(buffer.view()));
  }
  void waitRecording() { ASSERT_TRUE(log.waitFor(kRecording)); }
};

struct Scenario {
  const char* name;
  std::function<void(FakePlatform&, Gate&)> setup;
  std::function<void(Run&, Gate&)> drive;
  std::vector<std::string> messages;
  std::function<void(FakePlatform&)> check = nullptr;
};

void play(const Scenario& s) {
  SCOPED_TRACE(s.name);
  FakePlatform fake;
  fake.cutOff = 10s;
  Gate gate;
  MessageLog log;
  if (s.setup) s.setup(fake, gate);
  uint64_t number = log.session();
  auto session = std::make_shared<Session>(
      log.emitter(), [number] { MessageLog::record(number, kOnEnd.c_str()); }, fake.platform());
  session->start();
  Run run{fake, *session, log};
  if (s.drive) s.drive(run, gate);
  ASSERT_TRUE(log.waitForFinal());
  EXPECT_EQ(log.texts(), s.messages);
  if (s.check) s.check(fake);
}

const Scenario kScenarios[] = {
    {"refused at preflight",
     [](FakePlatform& f, Gate&) { f.preflight->answer = "microphone_denied"; },
     nullptr,
     {kPreparing, kOnEnd, refused("microphone_denied")},
     [](FakePlatform& f) { EXPECT_EQ(f.sourcesMade, 0); }},

    {"a model download, then refused",
     [](FakePlatform& f, Gate&) {
       f.preflight->progress = {0.0, 0.5};
       f.preflight->answer = "speech_unavailable";
     },
     nullptr,
     {kPreparing, kDownloading0, kDownloadingHalf, kOnEnd, refused("speech_unavailable")}},

    {"stop during the preparation",
     [](FakePlatform& f, Gate& g) { f.preflight->hold = &g; },
     [](Run& r, Gate&) {
       r.fake.preflight->entered.wait();
       r.session.stop();
     },
     {kPreparing, kOnEnd, kStopped},
     [](FakePlatform& f) { EXPECT_EQ(f.sourcesMade, 0); }},

    {"stop during a download: no refusal, no recording",
     [](FakePlatform& f, Gate& g) {
       f.preflight->progress = {0.0};
       f.preflight->hold = &g;
     },
     [](Run& r, Gate&) {
       r.fake.preflight->entered.wait();
       r.session.stop();
     },
     {kPreparing, kDownloading0, kOnEnd, kStopped}},

    {"stop during the preparation, and the preflight still refuses",
     [](FakePlatform& f, Gate& g) {
       f.preflight->hold = &g;
       f.preflight->answerWhenStopped = "microphone_denied";
     },
     [](Run& r, Gate&) {
       r.fake.preflight->entered.wait();
       r.session.stop();
     },
     {kPreparing, kOnEnd, refused("microphone_denied")}},

    {"no source can be made: no recording",
     [](FakePlatform& f, Gate&) {
       f.meCreateError = SourceError::fromStatus(1);
       f.othersCreateError = SourceError::fromStatus(2);
     },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped}},

    {"no lane starts: a source start and an analyzer start fail",
     [](FakePlatform& f, Gate&) {
       f.me->startError = SourceError::fromStatus(5);
       FakeAnalyzer::Script failing;
       failing.startError = SpeechError{"no"};
       f.speech->scripts = {FakeAnalyzer::Script{}, failing};
     },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped},
     [](FakePlatform& f) {
       EXPECT_EQ(f.me->stops(), 1);
       EXPECT_FALSE(f.me->exists());
       EXPECT_EQ(f.others->starts(), 0);
     }},

    {"no audio format for the analyzer",
     [](FakePlatform& f, Gate&) { f.speech->format.reset(); },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped}},

    {"only the system audio fails: the microphone records alone",
     [](FakePlatform& f, Gate&) { f.othersCreateError = SourceError::unsupportedFormat(); },
     [](Run& r, Gate&) {
       r.waitRecording();
       r.deliver(*r.fake.me);
       r.fake.speech->analyzer(0)->transcriber().push("hello", true, 0, 1);
       ASSERT_TRUE(r.log.waitForCount(4));
       r.session.stop();
     },
     {kPreparing, sourceFailed(Speaker::kOthers), kRecording,
      segment(1, Speaker::kMe, 0, 1000, "hello"), kOnEnd, kStopped}},

    {"a normal recording and stop",
     nullptr,
     [](Run& r, Gate&) {
       r.waitRecording();
       r.deliver(*r.fake.me);
       r.deliver(*r.fake.others);
       r.fake.speech->analyzer(0)->transcriber().push("me", false);
       ASSERT_TRUE(r.log.waitForCount(3));
       r.fake.speech->analyzer(1)->transcriber().push("others", false);
       ASSERT_TRUE(r.log.waitForCount(4));
       r.session.stop();
     },
     {kPreparing, kRecording, partial(Speaker::kMe, "me"), partial(Speaker::kOthers, "others"),
      kOnEnd, kStopped},
     [](FakePlatform& f) {
       // Both lanes finished in time: the cut-off forced nothing.
       EXPECT_EQ(f.speech->analyzer(0)->count("cancel"), 0);
       EXPECT_EQ(f.speech->analyzer(1)->count("cancel"), 0);
       EXPECT_EQ(f.me->stops(), 1);
       EXPECT_EQ(f.others->stops(), 1);
     }},

    {"a stop while the lanes are being started",
     [](FakePlatform& f, Gate& g) { f.speech->scripts[0].startGate = &g; },
     [](Run& r, Gate& g) {
       ASSERT_TRUE(r.fake.speech->analyzer(0)->waitCall("start"));
       r.session.stop();
       g.open();
     },
     {kPreparing, kRecording, kOnEnd, kStopped},
     [](FakePlatform& f) {
       // Stopped once, by run, since the stop found no lanes yet.
       EXPECT_EQ(f.me->stops(), 1);
       EXPECT_EQ(f.others->stops(), 1);
     }},

    {"a lost source is reported and its lane runs on until the stop",
     nullptr,
     [](Run& r, Gate&) {
       r.waitRecording();
       r.fake.me->lose();
       ASSERT_TRUE(r.log.waitForCount(3));
       r.fake.others->lose();
       ASSERT_TRUE(r.log.waitForCount(4));
       r.fake.speech->analyzer(0)->transcriber().push("still", false);
       ASSERT_TRUE(r.log.waitForCount(5));
       r.session.stop();
     },
     {kPreparing, kRecording, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers),
      partial(Speaker::kMe, "still"), kOnEnd, kStopped}},

    {"a reader whose results fail reports its source as failed",
     nullptr,
     [](Run& r, Gate&) {
       r.waitRecording();
       r.fake.speech->analyzer(1)->transcriber().fail();
       ASSERT_TRUE(r.log.waitForCount(3));
       r.session.stop();
     },
     {kPreparing, kRecording, sourceFailed(Speaker::kOthers), kOnEnd, kStopped}},

    {"analyzers that never finish are forced to by the cut-off",
     [](FakePlatform& f, Gate&) {
       f.speech->scripts[0].finalize = FakeAnalyzer::Finalize::kHang;
       f.cutOff = 100ms;
     },
     [](Run& r, Gate&) {
       r.waitRecording();
       r.deliver(*r.fake.me);
       r.deliver(*r.fake.others);
       ASSERT_TRUE(r.fake.speech->analyzer(0)->waitInputs(1));
       ASSERT_TRUE(r.fake.speech->analyzer(1)->waitInputs(1));
       r.session.stop();
     },
     {kPreparing, kRecording, kOnEnd, kStopped},
     [](FakePlatform& f) {
       EXPECT_EQ(f.speech->analyzer(0)->count("cancel"), 1);
       EXPECT_EQ(f.speech->analyzer(1)->count("cancel"), 1);
     }},

    {"stops from several threads at once act once",
     nullptr,
     [](Run& r, Gate&) {
       r.waitRecording();
       std::vector<std::thread> stoppers;
       for (int i = 0; i < 4; ++i)
         stoppers.emplace_back([&] { r.session.stop(); });
       for (auto& t : stoppers)
         t.join();
       r.session.stop();
     },
     {kPreparing, kRecording, kOnEnd, kStopped},
     [](FakePlatform& f) {
       EXPECT_EQ(f.me->stops(), 1);
       EXPECT_EQ(f.others->stops(), 1);
     }},
};

TEST(Session, SendsTheExactMessagesOfEveryPath) {
  for (const Scenario& s : kScenarios)
    play(s);
}

TEST(Session, AStopAfterTheRunHasEndedIsHarmless) {
  // Analyzers that finish by themselves end the run without a stop; a stop
  // that arrives afterwards stops ended lanes and arms a timer on finished
  // analyzers.
  FakePlatform fake;
  fake.cutOff = 20ms;
  fake.speech->scripts[0].finalize = FakeAnalyzer::Finalize::kAtOnce;
  MessageLog log;
  auto session = std::make_shared<Session>(
      log.emitter(), [] {}, fake.platform());
  session->start();
  ASSERT_TRUE(log.waitForFinal());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));

  session->stop();
  session->stop();
  auto analyzer = fake.speech->analyzer(1);
  // One cancel from the input stop (no audio was ever queued), one from the
  // cut-off timer.
  ASSERT_TRUE(analyzer->waitCall("cancel", 2));
  session.reset();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  EXPECT_EQ(fake.me->stops(), 1);
}

TEST(Session, TheLocaleIsTheBuildsTranscriptionLocale) {
  EXPECT_EQ(Session::locale(), pelko::config::kTranscriptionLocale);
}

}  // namespace
}  // namespace pelko::transcription
