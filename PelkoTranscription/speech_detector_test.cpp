#include "PelkoTranscription/speech_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "PelkoTranscription/testing/recordings.h"

namespace pelko::transcription {
namespace {

// Audio described as pieces: `ms` milliseconds of Gaussian noise at `dbfs`
// (-200: digital silence). A `voiced` piece rises and falls as speech does,
// four syllables a second: 150 ms at `dbfs`, then 100 ms 12 dB softer.
struct Piece {
  int ms;
  double dbfs;
  bool voiced = false;
};

std::vector<int16_t> render(const std::vector<Piece>& pieces) {
  std::mt19937 random(7);
  std::vector<int16_t> out;
  for (const Piece& p : pieces) {
    for (int i = 0; i < p.ms * 16; ++i) {
      double dbfs = p.dbfs;
      if (p.voiced && (i / 16) % 250 >= 150) dbfs -= 12;
      std::normal_distribution<double> gauss(0, 32768.0 * std::pow(10, dbfs / 20));
      out.push_back(p.dbfs <= -200 ? 0 : int16_t(std::clamp(std::round(gauss(random)), -32768.0, 32767.0)));
    }
  }
  return out;
}

struct Cut {
  int startMs;  // the first sample of the utterance, pre-roll included
  int endMs;    // after the frame that ended it
  bool noise = false;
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
    if (step.ended) {
      found.back().endMs = int(at / 16 + 10);
      found.back().noise = step.noise;
    }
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
      {"speech over a floor of one least significant bit",
       {{1000, -90}, {800, -25}, {1000, -90}},
       {{720, 2100}}},
      {"speech over a quiet floor that was digital silence at first",
       {{1000, -200}, {1000, -85}, {800, -25}, {1000, -85}},
       {{1720, 3100}}},
      // Eight seconds of speech without a pause of 300 ms is one utterance:
      // its rise and fall is never taken for a steady noise.
      {"a long utterance that rises and falls",
       {{1000, -75}, {8000, -20, true}, {1000, -75}},
       {{720, 9300}}},
      {"soft speech just above a loud noise floor",
       {{3000, -45}, {3000, -31, true}, {1000, -45}},
       {{2720, 6200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = cuts(render(c.audio));
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].startMs, c.expected[i].startMs);
      EXPECT_EQ(found[i].endMs, c.expected[i].endMs);
      EXPECT_EQ(found[i].noise, c.expected[i].noise);
    }
  }
}

// Steady noise louder than the absolute level that follows digital silence
// (a source that starts silent, an underrun that splices silence in) or a
// much quieter floor is speech for at most a moment: an utterance that starts
// where it starts ends within 1.5 s of that, marked as noise; after that the
// noise is the floor, and speech over it is found where it is.
TEST(SpeechDetector, SteadyNoiseAfterSilenceIsSoonTheFloor) {
  struct Case {
    const char* name;
    std::vector<Piece> audio;
    int noiseStartMs;  // where the noise starts after the silence
    Cut speech;        // the utterance of the speech over it
  };
  const Case cases[] = {
      {"noise at -50 dBFS after digital silence",
       {{3000, -200}, {5000, -50}, {800, -20}, {3000, -50}}, 3000, {7720, 9100}},
      {"noise at -40 dBFS after digital silence",
       {{2000, -200}, {6000, -40}, {800, -10}, {3000, -40}}, 2000, {7720, 9100}},
      {"noise just above the absolute level after digital silence",
       {{2000, -200}, {6000, -57}, {800, -30}, {3000, -57}}, 2000, {7720, 9100}},
      {"noise that starts over a quiet floor",
       {{3000, -80}, {5000, -45}, {800, -15}, {3000, -45}}, 3000, {7720, 9100}},
      {"an underrun splices digital silence into noise",
       {{3000, -50}, {50, -200}, {4950, -50}, {800, -20}, {3000, -50}}, 3050, {7720, 9100}},
      {"speech that rises and falls over noise after digital silence",
       {{2000, -200}, {6000, -50}, {3000, -20, true}, {3000, -50}}, 2000, {7720, 11300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = cuts(render(c.audio));
    ASSERT_FALSE(found.empty());
    const Cut& last = found.back();
    EXPECT_EQ(last.startMs, c.speech.startMs);
    EXPECT_EQ(last.endMs, c.speech.endMs);
    EXPECT_FALSE(last.noise);
    // Before it, at most the start of the noise.
    ASSERT_LE(found.size(), 2u);
    if (found.size() == 2) {
      EXPECT_EQ(found[0].startMs, c.noiseStartMs - 280);
      EXPECT_NE(found[0].endMs, -1);
      EXPECT_LE(found[0].endMs - c.noiseStartMs, 1500);
      EXPECT_TRUE(found[0].noise);
    }
  }
}

// Recorded speech after a silent start, over noise at -50 dBFS that starts
// three seconds before it: all its speech lies in utterances that end soon
// after it, none cut at the limit, the same as when the noise was there from
// the start.
TEST(SpeechDetector, RecordedSpeechOverNoiseThatStartsAfterSilence) {
  const auto recordings = testing::librivox();
  ASSERT_EQ(recordings.size(), 5u) << "pocketsphinx-testdata is not installed";
  for (const auto& r : recordings) {
    SCOPED_TRACE(r.id);
    const int silentMs = 2000, noiseMs = 3000;
    std::vector<int16_t> audio(size_t(silentMs) * 16, 0);
    std::vector<int16_t> noisy(size_t(noiseMs) * 16, 0);
    noisy.insert(noisy.end(), r.samples.begin(), r.samples.end());
    noisy.resize(noisy.size() + 2 * 16000, 0);
    testing::addNoise(noisy, -50);
    audio.insert(audio.end(), noisy.begin(), noisy.end());

    // The recording's speech: its frames louder than -35 dBFS (its own
    // noise lies at -43 to -48 dBFS).
    std::vector<int> loudMs;
    const int recordingMs = silentMs + noiseMs;
    for (size_t at = 0; at + 160 <= r.samples.size(); at += 160)
      if (SpeechDetector::levelDb(std::span<const int16_t>(r.samples.data() + at, 160)) > -35)
        loudMs.push_back(recordingMs + int(at / 16));
    ASSERT_FALSE(loudMs.empty());

    auto found = cuts(audio);
    std::vector<Cut> speech, alongTheNoise;
    for (const Cut& c : found)
      if (c.startMs >= recordingMs - 300) speech.push_back(c);
    for (const Cut& c : cuts(noisy))
      if (c.startMs >= noiseMs - 300) alongTheNoise.push_back({c.startMs + silentMs, c.endMs + silentMs});
    ASSERT_EQ(speech.size(), alongTheNoise.size());
    for (size_t i = 0; i < speech.size(); ++i) {
      EXPECT_EQ(speech[i].startMs, alongTheNoise[i].startMs);
      EXPECT_EQ(speech[i].endMs, alongTheNoise[i].endMs);
      EXPECT_FALSE(speech[i].noise);
    }
    for (int ms : loudMs) {
      bool inside = false;
      for (const Cut& c : found) inside = inside || (c.startMs <= ms && (c.endMs == -1 || ms < c.endMs));
      EXPECT_TRUE(inside) << "speech at " << ms << " ms lies in no utterance";
    }
    for (const Cut& c : found) {
      EXPECT_NE(c.endMs, -1) << "an utterance from " << c.startMs << " ms runs to the end";
      EXPECT_LT(c.endMs - c.startMs, 10000) << "an utterance from " << c.startMs << " ms";
      // Each ends soon after speech, or is the noise's start.
      if (c.startMs >= recordingMs - 300) {
        int lastLoud = -1;
        for (int ms : loudMs)
          if (ms < c.endMs) lastLoud = ms;
        EXPECT_LE(c.endMs - lastLoud, 700) << "an utterance from " << c.startMs << " ms";
      } else {
        EXPECT_LE(c.endMs - silentMs, 1500) << "the noise's start";
        EXPECT_TRUE(c.noise) << "the noise's start";
      }
    }
  }
}

TEST(SpeechDetector, CutsAnUtteranceThatNeverPauses) {
  auto found = cuts(render({{100, -200}, {45000, -20, true}}));
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].endMs - found[0].startMs, 20000);
  EXPECT_FALSE(found[0].noise);
}

TEST(SpeechDetector, LevelsInDbfs) {
  std::vector<int16_t> full(160, 32767), half(160, 16384), none(160, 0);
  EXPECT_NEAR(SpeechDetector::levelDb(full), 0, 0.01);
  EXPECT_NEAR(SpeechDetector::levelDb(half), -6.02, 0.01);
  EXPECT_EQ(SpeechDetector::levelDb(none), -100);
}

}  // namespace
}  // namespace pelko::transcription
