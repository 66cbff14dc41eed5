#include "PelkoTranscription/speech_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pelko::transcription {
namespace {

// Audio described as pieces: `ms` milliseconds of Gaussian noise at `dbfs`
// (-200: digital silence).
struct Piece {
  int ms;
  double dbfs;
};

std::vector<int16_t> render(const std::vector<Piece>& pieces) {
  std::mt19937 random(7);
  std::vector<int16_t> out;
  for (const Piece& p : pieces) {
    std::normal_distribution<double> gauss(0, 32768.0 * std::pow(10, p.dbfs / 20));
    for (int i = 0; i < p.ms * 16; ++i)
      out.push_back(p.dbfs <= -200 ? 0 : int16_t(std::clamp(std::round(gauss(random)), -32768.0, 32767.0)));
  }
  return out;
}

struct Cut {
  int startMs;  // the first sample of the utterance, pre-roll included
  int endMs;    // after the frame that ended it
};

std::vector<Cut> cuts(const std::vector<int16_t>& audio) {
  SpeechDetector detector;
  std::vector<Cut> found;
  for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
    auto step = detector.push(std::span<const int16_t>(audio.data() + at, 160));
    if (step.started) {
      found.push_back({int(step.utteranceStartFrame * 10), -1});
      EXPECT_EQ(step.preRoll.size(), (at / 160 - step.utteranceStartFrame) * 160);
    }
    if (step.ended) found.back().endMs = int(at / 16 + 10);
  }
  return found;
}

TEST(SpeechDetector, FindsUtterancesAboveTheNoiseFloor) {
  struct Case {
    const char* name;
    std::vector<Piece> audio;
    std::vector<Cut> expected;
  };
  const Case cases[] = {
      {"digital silence", {{3000, -200}}, {}},
      {"a faint noise floor alone", {{3000, -80}}, {}},
      {"a noise floor near the absolute level", {{3000, -62}}, {}},
      {"a click shorter than an onset", {{1000, -80}, {20, -20}, {1000, -80}}, {}},
      // Speech starts at 1000 ms and is found 20 ms later with 300 ms before
      // it; 300 ms of quiet after it at 1800 ms end it.
      {"speech after silence",
       {{1000, -200}, {800, -25}, {1000, -200}},
       {{720, 2100}}},
      {"speech over a noise floor",
       {{1000, -75}, {800, -25}, {1000, -75}},
       {{720, 2100}}},
      {"two utterances and a short pause inside one",
       {{500, -70}, {400, -25}, {200, -70}, {400, -25}, {600, -70}, {300, -30}, {500, -70}},
       {{220, 1800}, {1820, 2700}}},
      {"speech that runs to the end of the audio", {{500, -200}, {1000, -25}}, {{220, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = cuts(render(c.audio));
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].startMs, c.expected[i].startMs);
      EXPECT_EQ(found[i].endMs, c.expected[i].endMs);
    }
  }
}

TEST(SpeechDetector, CutsAnUtteranceThatNeverPauses) {
  auto found = cuts(render({{100, -200}, {45000, -20}}));
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].endMs - found[0].startMs, 20000);
}

TEST(SpeechDetector, LevelsInDbfs) {
  std::vector<int16_t> full(160, 32767), half(160, 16384), none(160, 0);
  EXPECT_NEAR(SpeechDetector::levelDb(full), 0, 0.01);
  EXPECT_NEAR(SpeechDetector::levelDb(half), -6.02, 0.01);
  EXPECT_EQ(SpeechDetector::levelDb(none), -100);
}

}  // namespace
}  // namespace pelko::transcription
