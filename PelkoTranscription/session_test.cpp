/*
 * Table-driven tests of Session against a scripted fake platform. play() applies a scenario's
 * setup to the fake, builds and starts a session, runs the drive step, waits for the final message
 * and compares the whole log, with the end handler's marker placed among the messages. Tasks whose
 * purpose matches failSpawns() fail to start until play clears the hook. Separate tests cover
 * stops racing the lane start-up, the cut-off timer's thread, stops after the run has ended, and
 * the locale.
 */
#include "PelkoTranscription/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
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
// Compared as exact strings, so the formatting of the progress values 0.0 and 0.5 must match what
// the emitter writes.
const std::string kDownloading0 = R"({"type":"state","state":"downloading","progress":0.0})";
const std::string kDownloadingHalf = R"({"type":"state","state":"downloading","progress":0.5})";

// Capture format for every delivered buffer: 48 kHz, two channels, 32-bit float.
constexpr AudioFormat kCapture{48000, 2, SampleType::kFloat32};

// Handed to a scenario's drive step; the references live only for the duration of play().
struct Run {
  FakePlatform& fake;
  Session& session;
  MessageLog& log;

  void deliver(FakeSource::Control& source) {
    PcmBuffer buffer = silence(kCapture, 4096);
    // EXPECT rather than ASSERT, so a source that refuses the buffer marks the test failed but the
    // scenario still runs to its end.
    EXPECT_TRUE(source.deliver(buffer.view()));
  }
  // An ASSERT in a helper returns only from the helper, so after a timeout the drive step carries
  // on.
  void waitRecording() { ASSERT_TRUE(log.waitFor(kRecording)); }
};

struct Scenario {
  const char* name;
  // Runs before the session is built, so scripts, errors and holds are in place when the fake's
  // platform is handed over.
  std::function<void(FakePlatform&, Gate&)> setup;
  std::function<void(Run&, Gate&)> drive;
  // The complete expected log, including kOnEnd where the end handler must run.
  std::vector<std::string> messages;
  std::function<void(FakePlatform&)> check = nullptr;
};

void play(const Scenario& s) {
  SCOPED_TRACE(s.name);
  FakePlatform fake;
  // Long enough that no scenario reaches the cut-off unless its setup shortens it; setup runs
  // afterwards and may override it.
  fake.cutOff = 10s;
  Gate gate;
  MessageLog log;
  if (s.setup) s.setup(fake, gate);
  // The end handler records under this session number, so kOnEnd takes its place among the emitted
  // messages.
  uint64_t number = log.session();
  auto session = std::make_shared<Session>(
      log.emitter(), [number] { MessageLog::record(number, kOnEnd.c_str()); }, fake.platform());
  session->start();
  Run run{fake, *session, log};
  if (s.drive) s.drive(run, gate);
  // Comparing before the final message would race the session's task.
  ASSERT_TRUE(log.waitForFinal());
  // Cleared only after the final message, so the session's tasks saw the failure for the whole run
  // and later scenarios spawn normally.
  Task::failSpawnsForTesting(nullptr);
  EXPECT_EQ(log.texts(), s.messages);
  if (s.check) s.check(fake);
}

// Makes the tasks of `purpose` fail to start, as when no thread can be made.
void failSpawns(std::string purpose) {
  // Only tasks whose purpose equals `purpose` exactly fail; the string is captured by value
  // because the hook outlives this call.
  Task::failSpawnsForTesting([purpose](std::string_view p) { return p == purpose; });
}

// Both sources deliver, and the test waits until both analyzers have it.
void deliverToBoth(Run& r) {
  // Both lanes exist once recording is reported, so both sources can take audio.
  r.waitRecording();
  r.deliver(*r.fake.me);
  r.deliver(*r.fake.others);
  // Analyzers are indexed in order of creation: 0 belongs to the me lane, 1 to the others lane.
  ASSERT_TRUE(r.fake.speech->analyzer(0)->waitInputs(1));
  ASSERT_TRUE(r.fake.speech->analyzer(1)->waitInputs(1));
}

const Scenario kScenarios[] = {
    {"refused at preflight",
     [](FakePlatform& f, Gate&) { f.preflight->answer = "microphone_denied"; },
     nullptr,
     {kPreparing, kOnEnd, refused("microphone_denied")},
     [](FakePlatform& f) { EXPECT_EQ(f.sourcesMade, 0); }},

    {"a model download, then refused",
     [](FakePlatform& f, Gate&) {
       // One downloading message per progress value, all sent before the refusal.
       f.preflight->progress = {0.0, 0.5};
       f.preflight->answer = "speech_unavailable";
     },
     nullptr,
     {kPreparing, kDownloading0, kDownloadingHalf, kOnEnd, refused("speech_unavailable")}},

    {"stop during the preparation",
     [](FakePlatform& f, Gate& g) { f.preflight->hold = &g; },
     [](Run& r, Gate&) {
       // The gate is never opened; the expected stopped message shows that the stop ends a held
       // preflight by itself.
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
       // Even after a stop, a refusal from the preflight replaces the stopped message.
       f.preflight->answerWhenStopped = "microphone_denied";
     },
     [](Run& r, Gate&) {
       r.fake.preflight->entered.wait();
       r.session.stop();
     },
     {kPreparing, kOnEnd, refused("microphone_denied")}},

    {"no source can be made: no recording",
     [](FakePlatform& f, Gate&) {
       // Each failed source is reported in lane order, no recording message follows, and the
       // session ends on its own.
       f.meCreateError = SourceError::fromStatus(1);
       f.othersCreateError = SourceError::fromStatus(2);
     },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped}},

    {"no lane starts: a source start and an analyzer start fail",
     [](FakePlatform& f, Gate&) {
       // The me source fails at start while the others analyzer fails at its own start, so neither
       // lane runs.
       f.me->startError = SourceError::fromStatus(5);
       FakeAnalyzer::Script failing;
       failing.startError = SpeechError{"no"};
       f.speech->scripts = {FakeAnalyzer::Script{}, failing};
     },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped},
     [](FakePlatform& f) {
       // The checks show the failed me source is still stopped once and released, while the others
       // source is never started.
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
       // A final result from 0 s lasting 1 s becomes segment number 1 with times in milliseconds,
       // 0 to 1000.
       r.fake.speech->analyzer(0)->transcriber().push("hello", true, 0, 1);
       // Four messages: preparing, the others failure, recording and the segment.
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
       // The lanes run concurrently; waiting between the pushes fixes the order of the two
       // partials in the log.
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
       // The first analyzer's start is held, so the stop arrives while the lanes are still being
       // started.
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
       // Each loss is reported once, yet the lane keeps reading: a partial from the me analyzer
       // still arrives afterwards.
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
       // A broken result sequence is reported as the failure of that lane's source.
       r.fake.speech->analyzer(1)->transcriber().fail();
       ASSERT_TRUE(r.log.waitForCount(3));
       r.session.stop();
     },
     {kPreparing, kRecording, sourceFailed(Speaker::kOthers), kOnEnd, kStopped}},

    {"analyzers that never finish are forced to by the cut-off",
     [](FakePlatform& f, Gate&) {
       // Only analyzer 0 hangs in finalize, yet the checks expect one cancel on each analyzer once
       // the 100 ms cut-off passes.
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
       // Four concurrent stops plus one after the join; the checks expect each source to be
       // stopped exactly once.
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

// Sessions whose tasks cannot all be started still end, with their final
// message last; a loss reported after that message is not sent.
const Scenario kEndings[] = {
    {"no cut-off timer can be armed: the stop ends every lane at once",
     [](FakePlatform& f, Gate&) {
       f.speech->scripts[0].finalize = FakeAnalyzer::Finalize::kHang;
       // With the timer unable to start, the stop cancels both analyzers itself instead of waiting
       // for the hanging one.
       failSpawns("cut-off");
     },
     [](Run& r, Gate&) {
       deliverToBoth(r);
       r.session.stop();
     },
     {kPreparing, kRecording, kOnEnd, kStopped},
     [](FakePlatform& f) {
       EXPECT_EQ(f.speech->analyzer(0)->count("cancel"), 1);
       EXPECT_EQ(f.speech->analyzer(1)->count("cancel"), 1);
     }},

    {"no reader task: neither lane starts",
     [](FakePlatform&, Gate&) { failSpawns("reader"); },
     nullptr,
     {kPreparing, sourceFailed(Speaker::kMe), sourceFailed(Speaker::kOthers), kOnEnd, kStopped},
     [](FakePlatform& f) {
       // Without a reader task no source is started, and both speakers are reported as failed.
       EXPECT_EQ(f.me->starts(), 0);
       EXPECT_EQ(f.others->starts(), 0);
     }},

    {"no cancel task: analyzers without audio are cancelled by the stop itself",
     [](FakePlatform&, Gate&) { failSpawns("cancel"); },
     [](Run& r, Gate&) {
       r.waitRecording();
       // Neither analyzer has received audio here, so the stop cancels both directly.
       r.session.stop();
     },
     {kPreparing, kRecording, kOnEnd, kStopped},
     [](FakePlatform& f) {
       EXPECT_EQ(f.speech->analyzer(0)->count("cancel"), 1);
       EXPECT_EQ(f.speech->analyzer(1)->count("cancel"), 1);
     }},

    {"no reader deadline task: the lanes still finish with their lines",
     [](FakePlatform&, Gate&) { failSpawns("deadline"); },
     [](Run& r, Gate&) {
       deliverToBoth(r);
       // The final segment still reaches the log although no deadline task could be started.
       r.fake.speech->analyzer(0)->transcriber().push("bye", true, 0, 1);
       ASSERT_TRUE(r.log.waitForCount(3));
       r.session.stop();
     },
     {kPreparing, kRecording, segment(1, Speaker::kMe, 0, 1000, "bye"), kOnEnd, kStopped}},

    {"a loss after the final message is not sent",
     nullptr,
     [](Run& r, Gate&) {
       r.waitRecording();
       r.session.stop();
       ASSERT_TRUE(r.log.waitForFinal());
       // Losses after the final message must add nothing: the expected log ends with kStopped.
       r.fake.me->lose();
       r.fake.others->lose();
     },
     {kPreparing, kRecording, kOnEnd, kStopped}},
};

TEST(Session, EndsWhenItsTasksCannotStartAndSendsNothingAfterTheFinalMessage) {
  for (const Scenario& s : kEndings)
    play(s);
}

TEST(Session, StopsEachLaneExactlyOnceWhereverTheStopFalls) {
  // The stop lands anywhere from before the lanes exist to after "recording":
  // either the stop or the run stops the lanes, never both, never neither.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    FakePlatform fake;
    MessageLog log;
    auto session = std::make_shared<Session>(
        log.emitter(), [] {}, fake.platform());
    session->start();
    // Odd iterations yield and iterations 2 and 3 modulo 4 wait for the first analyzer, spreading
    // the stop from before the lanes exist to after they start.
    if (i % 2) std::this_thread::yield();
    if (i % 4 >= 2) fake.speech->analyzer(0);  // until the first lane is under way
    session->stop();
    ASSERT_TRUE(log.waitForFinal());
    EXPECT_EQ(log.texts().back(), kStopped);
    // Equal start and stop counts mean the stop and the run never both stopped a source and never
    // both skipped it.
    EXPECT_LE(fake.me->starts(), 1);
    EXPECT_EQ(fake.me->stops(), fake.me->starts());
    EXPECT_EQ(fake.others->stops(), fake.others->starts());
  }
}

// The threads of this process.
size_t threadCount() {
  // Counts the entries of /proc/self/task, which is Linux-specific.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST(Session, TheCutOffTimerIsCancelledWhenTheLanesFinishFirst) {
  // A timer left running would keep its thread for the whole hour; the
  // session is kept, so only the cancellation can end that thread. (A first
  // thread comes and goes before counting: a sanitizer's runtime starts a
  // thread of its own with it.)
  Task::spawn([](std::stop_token) {})->wait();
  const size_t before = threadCount();
  FakePlatform fake;
  // An hour-long cut-off: unless the stop's timer is cancelled, its thread outlives the test's 20
  // s wait.
  fake.cutOff = 1h;
  MessageLog log;
  auto session = std::make_shared<Session>(
      log.emitter(), [] {}, fake.platform());
  session->start();
  ASSERT_TRUE(log.waitFor(kRecording));
  PcmBuffer buffer = silence(kCapture, 4096);
  // Only the me source gets audio; the others analyzer has none queued.
  ASSERT_TRUE(fake.me->deliver(buffer.view()));
  ASSERT_TRUE(fake.speech->analyzer(0)->waitInputs(1));
  session->stop();
  ASSERT_TRUE(log.waitForFinal());
  // No kOnEnd here, since this session's end handler records nothing.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  // Polls for up to 20 s because the timer's thread may exit some time after the final message.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (threadCount() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(threadCount(), before);
  // No cancel: the lanes finished before the cut-off, which then had nothing to force.
  EXPECT_EQ(fake.speech->analyzer(0)->count("cancel"), 0);
}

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
  // Analyzer 0 finalizes at once, so the run ends and sends stopped without any stop call.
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
  // Nothing is sent after the final message, whatever the late stops do.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  EXPECT_EQ(fake.me->stops(), 1);
}

TEST(Session, TheLocaleIsTheBuildsTranscriptionLocale) {
  // locale() is a constexpr view of the build's configured constant.
  EXPECT_EQ(Session::locale(), pelko::config::kTranscriptionLocale);
}

}  // namespace
}  // namespace pelko::transcription
