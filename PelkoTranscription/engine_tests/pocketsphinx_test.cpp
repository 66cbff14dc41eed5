// The en-US engine on real recorded speech: the librivox recordings of
// pocketsphinx-testdata, decoded directly and through a lane fed as a
// system-audio source would feed it (44.1 kHz stereo float).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/pocketsphinx_engine.h"
#include "PelkoTranscription/testing/fake_source.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/testing/recordings.h"

namespace pelko::transcription {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";
constexpr AudioFormat kSystemAudio{44100, 2, SampleType::kFloat32};

struct LaneRun {
  std::vector<std::string> partials;
  struct Segment {
    int64_t seq, startedMs, endedMs;
    std::string text;
  };
  std::vector<Segment> segments;
  std::vector<std::string> order;  // "partial" / "segment", as they came
  std::vector<std::string> words() const {
    std::vector<std::string> all;
    for (const auto& s : segments)
      for (auto& w : wordsOf(s.text)) all.push_back(w);
    return all;
  }
};

// Feeds `samples` through a lane with the real engine and the real
// converter, then stops its input and waits for its end.
LaneRun throughLane(const std::vector<int16_t>& samples) {
  MessageLog log;
  auto output = std::make_shared<LineOutput>(log.emitter(), 100.0);
  PocketSphinxEngine engine(kModel);
  auto control = std::make_shared<FakeSource::Control>();
  auto started = Lane::start(Speaker::kOthers, std::make_unique<FakeSource>(control, [] {}),
                             output, engine, LaneTiming{2s, [] { return 100.0; }});
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Lane>>(started));
  if (!std::holds_alternative<std::shared_ptr<Lane>>(started)) return {};
  auto lane = std::get<std::shared_ptr<Lane>>(started);
  for (const auto& buffer : asCapture(samples, kSystemAudio, 4096))
    EXPECT_TRUE(control->deliver(buffer.view()));
  lane->stopInput();
  lane->finish();

  LaneRun run;
  for (const auto& text : log.texts()) {
    auto m = nlohmann::json::parse(text);
    EXPECT_EQ(m["speaker"], "others") << text;
    run.order.push_back(m["type"]);
    if (m["type"] == "partial") {
      run.partials.push_back(m["text"]);
    } else if (m["type"] == "segment") {
      run.segments.push_back({m["seq"], m["startedMs"], m["endedMs"], m["text"]});
    } else {
      ADD_FAILURE() << "unexpected message " << text;
    }
  }
  return run;
}

// What the engine gives for each recording decoded directly, as one
// utterance.
std::vector<std::string> decodeDirectly(const Recording& recording) {
  auto made = PocketSphinxEngine::makeRecognizer(kModel);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Recognizer>>(made));
  if (!std::holds_alternative<std::unique_ptr<Recognizer>>(made)) return {};
  auto& recognizer = *std::get<std::unique_ptr<Recognizer>>(made);
  EXPECT_FALSE(recognizer.beginUtterance());
  EXPECT_TRUE(std::holds_alternative<Accepted>(recognizer.accept(recording.samples)));
  auto said = recognizer.endUtterance();
  EXPECT_TRUE(std::holds_alternative<RecognizedUtterance>(said));
  if (!std::holds_alternative<RecognizedUtterance>(said)) return {};
  return wordsOf(std::get<RecognizedUtterance>(said).text);
}

double errorRate(const std::vector<std::string>& reference,
                 const std::vector<std::string>& hypothesis) {
  return double(wordEdits(reference, hypothesis)) / double(reference.size());
}

// The test data and the model are installed by scripts/setup; without them
// these tests cannot mean anything, so they fail.
#define REQUIRE_SPEECH_DATA(recordings)                                              \
  ASSERT_EQ((recordings).size(), 5u) << "pocketsphinx-testdata is not installed"; \
  ASSERT_TRUE(PocketSphinxEngine::isModelInstalled(kModel)) << "pocketsphinx-en-us is missing"

TEST(PocketSphinxSpeech, ALaneGivesTheWordsOfTheDirectDecodeWithTimesInTheAudio) {
  const std::vector<Recording> recordings = librivox();
  REQUIRE_SPEECH_DATA(recordings);
  size_t edits = 0, words = 0;
  for (const auto& r : recordings) {
    edits += wordEdits(r.reference, decodeDirectly(r));
    words += r.reference.size();
  }
  const double directRate = double(edits) / double(words);
  // The engine's own accuracy on this data is about 0.3.
  EXPECT_LT(directRate, 0.45);

  const SpeechStream stream = speechStream(recordings, 1.5);
  const LaneRun run = throughLane(stream.samples);
  const double laneRate = errorRate(stream.reference, run.words());
  std::printf("word error rate: direct %.3f, through the lane %.3f\n", directRate, laneRate);
  EXPECT_LE(laneRate, directRate + 0.03);

  ASSERT_FALSE(run.segments.empty());
  ASSERT_FALSE(run.partials.empty());
  EXPECT_EQ(run.order.front(), "partial") << "partials come before the first line";

  // Numbered from 1, in order; each range inside one recording's audio
  // (with the detector's 300 ms of lead-in), after the one before.
  int64_t previousEnd = 0;
  for (size_t i = 0; i < run.segments.size(); ++i) {
    const auto& s = run.segments[i];
    SCOPED_TRACE(s.text);
    EXPECT_EQ(s.seq, int64_t(i + 1));
    EXPECT_FALSE(s.text.empty());
    EXPECT_LT(s.startedMs, s.endedMs);
    EXPECT_GE(s.startedMs, previousEnd);
    previousEnd = s.endedMs;
    bool inside = false;
    for (const auto& p : stream.placed)
      inside = inside || (s.startedMs >= p.startSeconds * 1000 - 300 &&
                          s.endedMs <= p.endSeconds * 1000 + 50);
    EXPECT_TRUE(inside) << s.startedMs << " to " << s.endedMs;
  }
  EXPECT_LE(previousEnd, int64_t(stream.seconds() * 1000));
  // One line per recording: the pauses between them end the utterances.
  EXPECT_EQ(run.segments.size(), recordings.size());
}

TEST(PocketSphinxSpeech, ANoiseFloorBeforeAndUnderTheSpeechChangesLittle) {
  const std::vector<Recording> recordings = librivox();
  REQUIRE_SPEECH_DATA(recordings);
  const SpeechStream stream = speechStream(recordings, 1.5);
  const double cleanRate = errorRate(stream.reference, throughLane(stream.samples).words());
  struct Floor {
    const char* name;
    double dbfs;
  };
  // A least significant bit of hiss, and the noise of a real microphone.
  for (const Floor& floor : {Floor{"1 LSB", -90.3}, Floor{"-70 dBFS", -70}}) {
    SCOPED_TRACE(floor.name);
    std::vector<int16_t> noisy = stream.samples;
    addNoise(noisy, floor.dbfs);
    LaneRun run = throughLane(noisy);
    const double rate = errorRate(stream.reference, run.words());
    std::printf("noise floor %s: word error rate %.3f (clean %.3f)\n", floor.name, rate, cleanRate);
    EXPECT_LE(rate, cleanRate + 0.05);
    EXPECT_EQ(run.segments.size(), recordings.size());
  }
}

// Noise louder than the absolute level of speech (-50 dBFS, as a codec's or a
// room's) that starts after the input was digitally silent for a while, as
// the system audio is until something plays: after a moment it is the noise
// floor (what the engine made of that moment is no line), and each recording
// is still a line of its own, timed where it lies, much as when the noise was
// there from the start.
TEST(PocketSphinxSpeech, NoiseThatStartsAfterSilenceSoonBecomesTheFloor) {
  const std::vector<Recording> recordings = librivox();
  REQUIRE_SPEECH_DATA(recordings);
  const SpeechStream stream = speechStream(recordings, 1.5);
  const double silentSeconds = 2, noiseSeconds = 3;  // then the stream, over the noise
  std::vector<int16_t> noisy(size_t(noiseSeconds * 16000), 0);
  noisy.insert(noisy.end(), stream.samples.begin(), stream.samples.end());
  addNoise(noisy, -50);
  std::vector<int16_t> samples(size_t(silentSeconds * 16000), 0);
  samples.insert(samples.end(), noisy.begin(), noisy.end());

  const double alongRate = errorRate(stream.reference, throughLane(noisy).words());
  LaneRun run = throughLane(samples);
  const double rate = errorRate(stream.reference, run.words());
  std::printf("noise at -50 dBFS after %.0f s of silence: word error rate %.3f (%.3f with the "
              "noise from the start), %zu lines\n",
              silentSeconds, rate, alongRate, run.segments.size());
  // (The engine's own adaptation to the first moment of noise changes a few
  // words of what follows.)
  EXPECT_LE(rate, alongRate + 0.1);
  const double offset = (silentSeconds + noiseSeconds) * 1000;
  const std::vector<LaneRun::Segment>& lines = run.segments;
  ASSERT_EQ(lines.size(), recordings.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_GE(double(lines[i].startedMs), offset + stream.placed[i].startSeconds * 1000 - 300) << i;
    EXPECT_LE(double(lines[i].endedMs), offset + stream.placed[i].endSeconds * 1000 + 50) << i;
  }
}

}  // namespace
}  // namespace pelko::transcription
