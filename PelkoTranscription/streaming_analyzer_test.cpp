#include "PelkoTranscription/streaming_analyzer.h"
#include "PelkoTranscription/vosk_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <random>

namespace pelko::transcription {
namespace {

using namespace std::chrono_literals;

// A recognizer that "hears" one word per half second of audio it is given,
// and reports its first word at 0.3 s into the utterance and its last at the
// end of what it was given. Scripted failures and engine-ended utterances.
struct Script {
  std::optional<size_t> failAcceptAfterSamples = std::nullopt;
  std::optional<size_t> engineEndsAfterSamples = std::nullopt;  // once
  bool failEnd = false;
  bool noTimes = false;
};
struct Calls {
  std::mutex mutex;
  int begins = 0, ends = 0;
  size_t samples = 0;
};

class ScriptedRecognizer final : public Recognizer {
 public:
  ScriptedRecognizer(Script script, std::shared_ptr<Calls> calls)
      : script_(script), calls_(std::move(calls)) {}
  std::optional<SpeechError> beginUtterance() override {
    std::lock_guard lock(calls_->mutex);
    ++calls_->begins;
    fed_ = 0;
    return std::nullopt;
  }
  SpeechResult<Accepted> accept(std::span<const int16_t> samples) override {
    fed_ += samples.size();
    total_ += samples.size();
    {
      std::lock_guard lock(calls_->mutex);
      calls_->samples += samples.size();
    }
    if (script_.failAcceptAfterSamples && total_ > *script_.failAcceptAfterSamples)
      return SpeechError{"broken"};
    Accepted a;
    if (script_.engineEndsAfterSamples && fed_ >= *script_.engineEndsAfterSamples) {
      script_.engineEndsAfterSamples.reset();
      a.finished = RecognizedUtterance{text(), 0.3, double(fed_) / 16000};
      ended_ = fed_;
    }
    return a;
  }
  SpeechResult<std::string> hypothesis() override { return text(); }
  SpeechResult<RecognizedUtterance> endUtterance() override {
    {
      std::lock_guard lock(calls_->mutex);
      ++calls_->ends;
    }
    if (script_.failEnd) return SpeechError{"end failed"};
    if (script_.noTimes) return RecognizedUtterance{text(), std::nullopt, std::nullopt};
    return RecognizedUtterance{text(), double(ended_) / 16000 + 0.3, double(fed_) / 16000};
  }

 private:
  std::string text() const {
    std::vector<std::string> words((fed_ - ended_) / 8000, "word");
    return joinWords(words, "en-US");
  }
  Script script_;
  std::shared_ptr<Calls> calls_;
  size_t fed_ = 0, ended_ = 0, total_ = 0;
};

// Audio as pieces of `ms` milliseconds at `dbfs` (Gaussian noise; -200 is
// digital silence), in 16 kHz mono 16-bit buffers of 100 ms.
std::vector<PcmBuffer> audio(const std::vector<std::pair<int, double>>& pieces) {
  std::mt19937 random(3);
  std::vector<int16_t> samples;
  for (auto [ms, dbfs] : pieces) {
    std::normal_distribution<double> gauss(0, 32768.0 * std::pow(10, dbfs / 20));
    for (int i = 0; i < ms * 16; ++i)
      samples.push_back(dbfs <= -200 ? 0 : int16_t(std::clamp(std::round(gauss(random)), -32768.0, 32767.0)));
  }
  std::vector<PcmBuffer> buffers;
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, samples.size() - at);
    PcmBuffer b(kEngineFormat, uint32_t(n));
    std::memcpy(b.channelData(0), samples.data() + at, n * 2);
    b.setFrameLength(uint32_t(n));
    buffers.push_back(std::move(b));
  }
  return buffers;
}

struct Harness {
  explicit Harness(Script script = {}) {
    analyzer = std::make_shared<StreamingAnalyzer>(
        transcriber, [script, calls = calls]() -> SpeechResult<std::unique_ptr<Recognizer>> {
          return std::unique_ptr<Recognizer>(new ScriptedRecognizer(script, calls));
        });
  }
  std::shared_ptr<StreamingTranscriber> transcriber =
      std::make_shared<StreamingTranscriber>(TranscriberSettings{"en-US"});
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<InputQueue> input = std::make_shared<InputQueue>();
  std::shared_ptr<StreamingAnalyzer> analyzer;

  void feed(const std::vector<PcmBuffer>& buffers) {
    for (const auto& b : buffers) input->put(AnalyzerInput{b});
  }
  // Every result up to the end (or the failure, as a last entry of its own).
  std::vector<NextResult> results() {
    std::vector<NextResult> all;
    while (true) {
      NextResult next = transcriber->nextResult({});
      all.push_back(next);
      if (!std::holds_alternative<TranscriptionResult>(next)) return all;
    }
  }
  static std::vector<TranscriptionResult> finals(const std::vector<NextResult>& all) {
    std::vector<TranscriptionResult> out;
    for (const auto& r : all)
      if (auto* t = std::get_if<TranscriptionResult>(&r); t && t->isFinal) out.push_back(*t);
    return out;
  }
};

TEST(StreamingAnalyzer, SilenceAndAFaintNoiseFloorGiveNothing) {
  for (double floor : {-200.0, -90.0, -70.0}) {
    Harness h;
    ASSERT_FALSE(h.analyzer->start(h.input));
    h.feed(audio({{3000, floor}}));
    h.input->finish();
    EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());
    auto all = h.results();
    ASSERT_EQ(all.size(), 1u) << floor;
    EXPECT_TRUE(std::holds_alternative<ResultsEnded>(all[0]));
    EXPECT_EQ(h.calls->begins, 0);
    EXPECT_EQ(h.calls->samples, 0u) << "the engine never hears the noise floor";
  }
}

TEST(StreamingAnalyzer, AnUtteranceEndsAfterItsSilenceWithTimesFromTheFirstAudio) {
  Harness h;
  ASSERT_FALSE(h.analyzer->start(h.input));
  // Speech from 2.0 s to 3.5 s over a noise floor (it rises and falls: a
  // level as steady as noise for a second would be taken for the floor);
  // the input stays open, so only the silence after the speech can end the
  // utterance.
  h.feed(audio({{2000, -75}, {700, -25}, {100, -40}, {700, -25}, {1000, -75}}));
  std::vector<TranscriptionResult> seen;
  while (true) {
    auto next = h.transcriber->nextResult({});
    ASSERT_TRUE(std::holds_alternative<TranscriptionResult>(next));
    seen.push_back(std::get<TranscriptionResult>(next));
    if (seen.back().isFinal) break;
  }
  const auto& final = seen.back();
  // The utterance opens 300 ms before the onset found 20 ms into the speech
  // (1.72 s); the recognizer's first word is 0.3 s into it.
  EXPECT_NEAR(final.startSeconds, 2.02, 0.011);
  // It was given the pre-roll, the speech and the 300 ms of silence.
  EXPECT_NEAR(final.startSeconds + final.durationSeconds, 3.8, 0.011);
  EXPECT_EQ(final.text, "word word word word");
  // Volatile results came as the hypothesis changed, one per change.
  std::vector<std::string> partials;
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_FALSE(seen[i].isFinal);
    partials.push_back(seen[i].text);
  }
  // (The fourth word came with the last audio of the utterance: its line.)
  EXPECT_EQ(partials, (std::vector<std::string>{"word", "word word", "word word word"}));
  h.input->finish();
  EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());
  EXPECT_TRUE(std::holds_alternative<ResultsEnded>(h.transcriber->nextResult({})));
  EXPECT_EQ(h.calls->begins, 1);
}

TEST(StreamingAnalyzer, NoiseTakenForSpeechUntilTheFloorCaughtUpGivesNoLine) {
  Harness h;
  ASSERT_FALSE(h.analyzer->start(h.input));
  // Noise after digital silence starts an utterance that the detector ends
  // as noise once the noise is its floor; speech over the noise follows.
  h.feed(audio({{2000, -200}, {3000, -50}, {500, -20}, {100, -35}, {500, -20}, {1000, -50}}));
  h.input->finish();
  EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());
  auto all = h.results();
  EXPECT_TRUE(std::holds_alternative<ResultsEnded>(all.back()));
  auto finals = Harness::finals(all);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_NEAR(finals[0].startSeconds, 5.02, 0.011);
  EXPECT_NEAR(finals[0].startSeconds + finals[0].durationSeconds, 6.4, 0.011);
  EXPECT_EQ(h.calls->begins, 2);
  EXPECT_EQ(h.calls->ends, 2);
  // The noise's interim words were taken back before the speech's came.
  std::vector<std::string> partials;
  for (const auto& r : all)
    if (auto* t = std::get_if<TranscriptionResult>(&r); t && !t->isFinal) partials.push_back(t->text);
  ASSERT_GE(partials.size(), 3u);
  EXPECT_EQ(partials[0], "word");
  const auto cleared = std::find(partials.begin(), partials.end(), "");
  ASSERT_NE(cleared, partials.end());
  EXPECT_EQ(std::count(partials.begin(), partials.end(), ""), 1);
  EXPECT_EQ(*(cleared + 1), "word");
  EXPECT_LT(finals[0].startSeconds, 5.1);
}

TEST(StreamingAnalyzer, UtterancesFinishedByTheEngineOrTheEndOfInput) {
  struct Case {
    const char* name;
    Script script;
    std::vector<std::pair<int, double>> audio;
    std::vector<std::pair<double, double>> ranges;  // of the finals
  };
  const Case cases[] = {
      {"the end of input ends the utterance", {}, {{1000, -200}, {1000, -25}}, {{1.02, 2.0}}},
      {"two utterances", {}, {{1000, -200}, {600, -25}, {1000, -200}, {600, -25}, {500, -200}},
       {{1.02, 1.9}, {2.62, 3.5}}},
      // The engine ends one once it has heard 1 s (in fact 1.08 s: it is
      // given the audio a buffer at a time); the rest of the same utterance
      // becomes a line of its own, timed from the same start.
      {"the engine ends an utterance itself", Script{.engineEndsAfterSamples = 16000},
       {{1000, -200}, {700, -25}, {100, -40}, {700, -25}, {1000, -200}}, {{1.02, 1.8}, {2.1, 2.8}}},
      {"without word times the utterance's span", Script{.noTimes = true},
       {{1000, -200}, {1000, -25}, {1000, -200}}, {{0.72, 2.3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.script);
    ASSERT_FALSE(h.analyzer->start(h.input));
    h.feed(audio(c.audio));
    h.input->finish();
    EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());
    auto all = h.results();
    EXPECT_TRUE(std::holds_alternative<ResultsEnded>(all.back()));
    auto finals = Harness::finals(all);
    ASSERT_EQ(finals.size(), c.ranges.size());
    for (size_t i = 0; i < finals.size(); ++i) {
      EXPECT_NEAR(finals[i].startSeconds, c.ranges[i].first, 0.011) << i;
      EXPECT_NEAR(finals[i].startSeconds + finals[i].durationSeconds, c.ranges[i].second, 0.011)
          << i;
    }
  }
}

TEST(StreamingAnalyzer, FailuresEndTheResultsWithAnError) {
  struct Case {
    const char* name;
    Script script;
  };
  const Case cases[] = {
      {"the engine fails on audio", Script{.failAcceptAfterSamples = 8000}},
      {"the engine fails to end an utterance", Script{.failEnd = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.script);
    ASSERT_FALSE(h.analyzer->start(h.input));
    h.feed(audio({{500, -200}, {1500, -25}, {1000, -200}}));
    auto all = h.results();
    EXPECT_TRUE(std::holds_alternative<ResultsFailed>(all.back()));
    // Finishing still waits for the end of the input, then reports it.
    h.input->finish();
    EXPECT_TRUE(h.analyzer->finalizeAndFinishThroughEndOfInput());
  }
}

TEST(StreamingAnalyzer, AudioInAnotherFormatIsAFailure) {
  Harness h;
  ASSERT_FALSE(h.analyzer->start(h.input));
  h.input->put(AnalyzerInput{PcmBuffer(AudioFormat{48000, 2, SampleType::kFloat32}, 16)});
  h.input->finish();
  EXPECT_TRUE(h.analyzer->finalizeAndFinishThroughEndOfInput());
  EXPECT_TRUE(std::holds_alternative<ResultsFailed>(h.results().back()));
}

TEST(StreamingAnalyzer, AModelThatCannotBeLoadedFailsTheStart) {
  auto transcriber = std::make_shared<StreamingTranscriber>(TranscriberSettings{"en-US"});
  StreamingAnalyzer analyzer(transcriber, []() -> SpeechResult<std::unique_ptr<Recognizer>> {
    return SpeechError{"no model"};
  });
  auto error = analyzer.start(std::make_shared<InputQueue>());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "no model");
  EXPECT_TRUE(std::holds_alternative<ResultsFailed>(transcriber->nextResult({})));
}

TEST(StreamingAnalyzer, CancellingDropsWhatIsQueuedAndEndsAtOnce) {
  Harness h;
  ASSERT_FALSE(h.analyzer->start(h.input));
  h.analyzer->cancelAndFinishNow();
  h.feed(audio({{1000, -200}, {2000, -25}}));  // never analysed
  EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());  // without the input's end
  EXPECT_TRUE(std::holds_alternative<ResultsEnded>(h.results().back()));
  EXPECT_EQ(h.calls->begins, 0);
  h.analyzer->cancelAndFinishNow();  // again: harmless
}

TEST(StreamingAnalyzer, CancellingBeforeTheStartEndsTheResults) {
  Harness h;
  h.analyzer->cancelAndFinishNow();
  EXPECT_TRUE(std::holds_alternative<ResultsEnded>(h.transcriber->nextResult({})));
  EXPECT_FALSE(h.analyzer->finalizeAndFinishThroughEndOfInput());
  EXPECT_TRUE(h.analyzer->start(h.input)) << "a cancelled analyzer does not start";
}

TEST(StreamingAnalyzer, AWaitForResultsEndsWhenItsTaskIsCancelled) {
  StreamingTranscriber transcriber(TranscriberSettings{"en-US"});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_TRUE(std::holds_alternative<ResultsEnded>(transcriber.nextResult(stop.get_token())));
  canceller.join();
}

TEST(JoinWords, SpacesExceptForJapaneseAndChinese) {
  EXPECT_EQ(joinWords({"he", "was", "", "not"}, "en-US"), "he was not");
  EXPECT_EQ(joinWords({"今日", "は", "晴れ"}, "ja-JP"), "今日は晴れ");
  EXPECT_EQ(joinWords({"你好", "世界"}, "zh-CN"), "你好世界");
  EXPECT_EQ(joinWords({}, "en-US"), "");
}

}  // namespace
}  // namespace pelko::transcription
