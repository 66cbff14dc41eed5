/*
 * Tests Lane against a fake source and fake speech. Each test starts one or two lanes on a
 * LineOutput, delivers audio through FakeSource::Control and pushes results into the fake
 * transcriber. It then calls stopInput and finish and compares the JSON texts that MessageLog
 * collected. The fixture sets time zero at 100 s and the lane start at 101.5 s, so each lane's
 * offset is 1500 ms and every result time is shifted by it. The tests treat analyzer(0) and
 * analyzer(1) as the analyzers of the first and second lane started.
 */
#include "PelkoTranscription/lane.h"

#include <gtest/gtest.h>

#include <limits>

#include "PelkoTranscription/locale.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/fake_speech.h"
#include "PelkoTranscription/testing/message_log.h"

namespace pelko::transcription {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The capture format the fake source delivers: 48000 frames per second, two channels, 32-bit float
// samples.
constexpr AudioFormat kCapture{48000, 2, SampleType::kFloat32};

class LaneTest : public ::testing::Test {
 protected:
  // The line output was made at t = 100 s; lanes start at t = 101.5 s.
  MessageLog log;
  std::shared_ptr<LineOutput> output = std::make_shared<LineOutput>(log.emitter(), 100.0);
  // A reader deadline of 2 s, and a clock fixed at 101.5 s: 1.5 s after the output's 100 s, giving
  // an offset of 1500 ms.
  LaneTiming timing{2s, [] { return 101.5; }};
  FakeSpeech speech;

  // Returns the lane or its LaneError, for tests that check failures; the fake source is given an
  // empty second callable.
  std::variant<std::shared_ptr<Lane>, LaneError> start(
      Speaker speaker, const std::shared_ptr<FakeSource::Control>& control) {
    return Lane::start(speaker, std::make_unique<FakeSource>(control, [] {}), output, speech,
                       timing);
  }
  // Like start, but a failed start is reported as a test failure and gives null.
  std::shared_ptr<Lane> started(Speaker speaker,
                                const std::shared_ptr<FakeSource::Control>& control) {
    auto result = start(speaker, control);
    if (!std::holds_alternative<std::shared_ptr<Lane>>(result)) {
      ADD_FAILURE() << "lane did not start";
      return nullptr;
    }
    return std::get<std::shared_ptr<Lane>>(result);
  }
  // Each buffer is 4096 frames of silence in the capture format; each delivery must be accepted,
  // which needs the source to be capturing.
  void deliver(FakeSource::Control& control, int buffers = 1) {
    PcmBuffer buffer = silence(kCapture, 4096);
    for (int i = 0; i < buffers; ++i)
      EXPECT_TRUE(control.deliver(buffer.view()));
  }
};

TEST_F(LaneTest, TheReaderTurnsResultsIntoPartialsAndNumberedLines) {
  struct Scenario {
    const char* name;
    std::vector<TranscriptionResult> results;
    std::vector<std::string> messages;
  };
  // Each result is text, final flag, start and duration in seconds. With the 1500 ms offset, "hi"
  // at 0.25 s for 0.75 s becomes 250 + 1500 = 1750 to 1000 + 1500 = 2500.
  const Scenario scenarios[] = {
      {"partials are sent even when empty",
       {{"  hel", false, 0, 0}, {" \n", false, 0, 0}},
       {partial(Speaker::kMe, "hel"), partial(Speaker::kMe, "")}},
      {"an empty final gives no number",
       {{" \n\t", true, 0, 1}, {"hi", true, 0.25, 0.75}},
       {segment(1, Speaker::kMe, 1750, 2500, "hi")}},
      {"text is trimmed, inner spaces stay",
       {{"  hello  world \n", true, 0.25, 0.75}},
       {segment(1, Speaker::kMe, 1750, 2500, "hello  world")}},
      {"times round halves away from zero",
       {{"x", true, 0.0625, 0.125}},  // 62.5 ms to 187.5 ms
       {segment(1, Speaker::kMe, 1563, 1688, "x")}},
      {"text that is not UTF-8 is repaired and keeps its number",
       {{"a\xff"
         "b",
         true, 0.25, 0.75},
        {"\xe3\x81"
         "c",
         true, 0.25, 0.75},
        {"d", true, 0, 1}},
       {segment(1, Speaker::kMe, 1750, 2500,
                "a\uFFFD"
                "b"),
        segment(2, Speaker::kMe, 1750, 2500,
                "\uFFFD"
                "c"),
        segment(3, Speaker::kMe, 1500, 2500, "d")}},
      {"a time beyond 64 bits stays at the limit with the offset added",
       {{"x", true, 1e300, 0}},
       {segment(1, Speaker::kMe, std::numeric_limits<int64_t>::max(),
                std::numeric_limits<int64_t>::max(), "x")}},
  };
  // Each scenario has its own log, output and speech, so line numbers restart at 1 and messages
  // from one scenario never reach the next.
  for (const Scenario& s : scenarios) {
    MessageLog scenarioLog;
    output = std::make_shared<LineOutput>(scenarioLog.emitter(), 100.0);
    FakeSpeech scenarioSpeech;
    auto control = std::make_shared<FakeSource::Control>();
    auto lane = std::get<std::shared_ptr<Lane>>(
        Lane::start(Speaker::kMe, std::make_unique<FakeSource>(control, [] {}), output,
                    scenarioSpeech, timing));
    EXPECT_EQ(lane->offsetMs(), 1500);
    auto analyzer = scenarioSpeech.analyzer(0);
    for (auto& r : s.results)
      analyzer->transcriber().push(r);
    // Waits until the reader has taken every pushed result, so the messages compared below include
    // all of them.
    ASSERT_TRUE(analyzer->transcriber().waitTaken(s.results.size())) << s.name;
    lane->stopInput();
    lane->finish();
    EXPECT_EQ(scenarioLog.texts(), s.messages) << s.name;
  }
}

TEST_F(LaneTest, TheOffsetIsRoundedToMilliseconds) {
  struct {
    double startedAt;  // seconds after the line output was made
    int64_t offsetMs;
  } const cases[] = {{1.5006, 1501}, {1.5004, 1500}, {0.0019, 2}, {0.0001, 0}};
  for (auto& c : cases) {
    FakeSpeech caseSpeech;
    LaneTiming at{2s, [&c] { return 100.0 + c.startedAt; }};
    auto lane = std::get<std::shared_ptr<Lane>>(Lane::start(
        Speaker::kMe, std::make_unique<FakeSource>(std::make_shared<FakeSource::Control>(), [] {}),
        output, caseSpeech, at));
    EXPECT_EQ(lane->offsetMs(), c.offsetMs) << c.startedAt;
    lane->stopInput();
    lane->finish();
  }
}

// Each wait for a message count makes one lane's line arrive before the next push, so the
// numbering alternates between the speakers. The blank " " result is final but trims to empty, so
// it takes no number and "two" gets 2.
TEST_F(LaneTest, TwoLanesShareOneLineNumberingWithoutGaps) {
  auto meSource = std::make_shared<FakeSource::Control>();
  auto othersSource = std::make_shared<FakeSource::Control>();
  auto me = started(Speaker::kMe, meSource);
  auto others = started(Speaker::kOthers, othersSource);
  auto& meResults = speech.analyzer(0)->transcriber();
  auto& othersResults = speech.analyzer(1)->transcriber();

  meResults.push("one", true, 0, 1);
  ASSERT_TRUE(log.waitForCount(1));
  othersResults.push(" ", true, 0, 1);  // no number
  othersResults.push("two", true, 1, 1);
  ASSERT_TRUE(log.waitForCount(2));
  meResults.push("three", true, 2, 1);
  ASSERT_TRUE(log.waitForCount(3));
  othersResults.push("four", true, 3, 1);
  ASSERT_TRUE(log.waitForCount(4));

  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             segment(1, Speaker::kMe, 1500, 2500, "one"),
                             segment(2, Speaker::kOthers, 2500, 3500, "two"),
                             segment(3, Speaker::kMe, 3500, 4500, "three"),
                             segment(4, Speaker::kOthers, 4500, 5500, "four"),
                         }));
  me->stopInput();
  others->stopInput();
  me->finish();
  others->finish();
}

// The settings come from Lane::transcriberSettings: the build's locale, then two flags set to
// true. Exactly one transcriber is made for one lane.
TEST_F(LaneTest, TranscribersUseTheBuildsLocaleWithInterimResultsAndTimeRanges) {
  auto lane = started(Speaker::kMe, std::make_shared<FakeSource::Control>());
  ASSERT_EQ(speech.transcriberSettings().size(), 1u);
  EXPECT_EQ(speech.transcriberSettings()[0],
            (TranscriberSettings{std::string(kTranscriptionLocale), true, true}));
  lane->stopInput();
  lane->finish();
}

// Each case ends at a different step of Lane::start. With no format, the analyzer was made but
// never started. When the analyzer fails to start, the source is never started. When the source
// fails, the lane stops it again and cancels the analyzer. In every case no capture is left
// running, the source is destroyed along with the dropped lane, and no message is sent.
TEST_F(LaneTest, AFailedStartLeavesNoCaptureRunning) {
  struct Scenario {
    const char* name;
    bool noFormat = false;
    std::optional<SpeechError> analyzerError;
    std::optional<SourceError> sourceError;
    LaneError error;
    int sourceStarts, sourceStops;
    std::vector<std::string> analyzerCalls;
  };
  const Scenario scenarios[] = {
      {"no audio format", true, {}, {}, SourceError::unsupportedFormat(), 0, 0, {}},
      {"analyzer start fails",
       false,
       SpeechError{"busy"},
       {},
       SpeechError{"busy"},
       0,
       0,
       {"start"}},
      {"source start fails",
       false,
       {},
       SourceError::fromStatus(-19),
       SourceError::fromStatus(-19),
       1,
       1,
       {"start", "cancel"}},
  };
  for (const Scenario& s : scenarios) {
    FakeSpeech scenarioSpeech;
    if (s.noFormat) scenarioSpeech.format.reset();
    scenarioSpeech.scripts[0].startError = s.analyzerError;
    auto control = std::make_shared<FakeSource::Control>();
    control->startError = s.sourceError;
    auto result = Lane::start(Speaker::kOthers, std::make_unique<FakeSource>(control, [] {}),
                              output, scenarioSpeech, timing);
    ASSERT_TRUE(std::holds_alternative<LaneError>(result)) << s.name;
    EXPECT_EQ(std::get<LaneError>(result), s.error) << s.name;
    EXPECT_EQ(control->starts(), s.sourceStarts) << s.name;
    EXPECT_EQ(control->stops(), s.sourceStops) << s.name;
    EXPECT_FALSE(control->isCapturing()) << s.name;
    EXPECT_FALSE(control->exists()) << s.name << ": the lane was dropped with its source";
    auto analyzer = scenarioSpeech.analyzer(0, 0ms);
    EXPECT_EQ(analyzer ? analyzer->calls() : std::vector<std::string>{}, s.analyzerCalls) << s.name;
  }
  EXPECT_TRUE(log.texts().empty());
}

// The zero-channel buffer with no data makes the converter give nothing, so the callback neither
// sets the input flag nor queues anything. stopInput then spawns the cancel task, and the analyzer
// receives no input.
TEST_F(LaneTest, StopInputCancelsAnAnalyzerThatNeverReceivedAudio) {
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kMe, control);
  // A buffer the converter cannot take does not count as input.
  EXPECT_TRUE(control->deliver(PcmView{{48000, 0, SampleType::kFloat32}, 4096, nullptr, 0}));
  EXPECT_FALSE(lane->hasReceivedInput());
  lane->stopInput();
  EXPECT_EQ(control->stops(), 1);
  lane->finish();
  auto analyzer = speech.analyzer(0);
  EXPECT_TRUE(analyzer->waitCall("cancel"));  // on a task of its own, not waited for
  // Dropping the lane does not run the cancellation a second time.
  lane.reset();
  EXPECT_EQ(analyzer->count("cancel"), 1);
  EXPECT_EQ(analyzer->inputs(), 0u);
}

// The first input holds the analyzer, so the other two buffers are still queued when stopInput
// finishes the queue. Finishing does not discard them. Every input, including the converter's
// flushed rest, pushes one final "line" at 0 s for 0.5 s, giving 1500 to 2000.
TEST_F(LaneTest, StopInputLetsTheAnalyzerFinishWhatWasQueued) {
  Gate holdFirst;
  speech.scripts[0].onInput = [&](FakeAnalyzer& analyzer, const AnalyzerInput&) {
    holdFirst.wait();  // keeps the later buffers queued until after the stop
    analyzer.transcriber().push("line", true, 0, 0.5);
  };
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kMe, control);
  deliver(*control, 3);
  EXPECT_TRUE(lane->hasReceivedInput());
  lane->stopInput();
  EXPECT_FALSE(control->deliver(silence(kCapture, 4096).view()));  // the source is stopped
  holdFirst.open();
  lane->finish();

  // The three buffers, then what the converter held back: together every
  // captured frame at the analyzer's rate.
  auto analyzer = speech.analyzer(0);
  EXPECT_EQ(analyzer->inputs(), 4u);
  // 3 × 4096 = 12288 captured frames, expected as 4096 frames at a third of the capture rate,
  // within 2 frames.
  EXPECT_NEAR(double(analyzer->framesReceived()), 3 * 4096 / 3.0, 2.0);
  EXPECT_EQ(analyzer->lastInputFormat(), speech.format);
  EXPECT_EQ(analyzer->count("cancel"), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             segment(1, Speaker::kMe, 1500, 2000, "line"),
                             segment(2, Speaker::kMe, 1500, 2000, "line"),
                             segment(3, Speaker::kMe, 1500, 2000, "line"),
                             segment(4, Speaker::kMe, 1500, 2000, "line"),
                         }));
}

// The results never end, so the reader only stops when the deadline task cancels it after 50 ms.
// Because the stop is requested first, read sends no sourceFailed, and the log stays empty.
TEST_F(LaneTest, AReaderStillBusyAfterTheDeadlineIsCancelledSilently) {
  timing.readerDeadline = 50ms;
  speech.scripts[0].endResultsOnFinish = false;  // results never end by themselves
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kOthers, control);
  deliver(*control);
  speech.analyzer(0)->waitInputs(1);
  lane->stopInput();
  auto before = std::chrono::steady_clock::now();
  lane->finish();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_TRUE(lane->reader().isDone());
  EXPECT_TRUE(log.texts().empty());
}

// finish ignores the failed finalize and still returns once the reader is done, at the latest when
// the 50 ms deadline cancels it.
TEST_F(LaneTest, AFinalizeFailureStillEndsTheLaneAfterTheReaderDeadline) {
  timing.readerDeadline = 50ms;
  speech.scripts[0].finalize = FakeAnalyzer::Finalize::kFail;
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kMe, control);
  deliver(*control);
  lane->stopInput();
  lane->finish();
  EXPECT_TRUE(lane->reader().isDone());
  EXPECT_TRUE(log.texts().empty());
}

// read returns on the failure, so "after" is never read and takes no line number. The reader is
// waited for before more audio is delivered, which shows that the audio path runs independently of
// the reader.
TEST_F(LaneTest, AResultsFailureSendsOneSourceFailedAndNothingMoreFromTheLane) {
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kOthers, control);
  auto& results = speech.analyzer(0)->transcriber();
  results.push("before", false);
  results.fail();
  results.push("after", true, 0, 1);
  lane->reader().wait();
  deliver(*control);  // the lane itself keeps running until stopped
  lane->stopInput();
  lane->finish();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{partial(Speaker::kOthers, "before"),
                                                   sourceFailed(Speaker::kOthers)}));
}

// The copied callback shares the conversion and the queue, but holds the lane's input flag only
// weakly, so dropping the lane destroys it.
TEST_F(LaneTest, TheBufferCallbackHoldsTheLaneOnlyWeakly) {
  auto control = std::make_shared<FakeSource::Control>();
  auto lane = started(Speaker::kMe, control);
  deliver(*control);
  OnBuffer callback = control->lastCallback();
  lane->stopInput();
  lane->finish();
  std::weak_ptr<Lane> watch = lane;
  lane.reset();
  EXPECT_TRUE(watch.expired());  // the source (and its callback) no longer keep it

  // A buffer that still arrives is dropped: the analyzer had the buffer and
  // the converter's flushed rest, and nothing after them.
  PcmBuffer late = silence(kCapture, 4096);
  // The conversion was flushed by stopInput, so the callback returns before converting. The
  // analyzer's two inputs are the one delivered buffer and the flushed rest.
  callback(late.view());
  EXPECT_EQ(speech.analyzer(0)->inputs(), 2u);
}

}  // namespace
}  // namespace pelko::transcription
