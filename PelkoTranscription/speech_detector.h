// Finds where speech starts and ends in 16 kHz mono audio, by energy, so that
// an engine hears utterances only and an utterance ends promptly after its
// last word.
//
// Real microphones are never silent: a faint noise floor (a least
// significant bit of hiss, or noise around -70 to -90 dBFS) is always there,
// and a decoder fed that noise before speech garbles the speech. The
// detector follows the noise floor (it drops at once to a quieter frame and
// rises slowly), calls a frame speech when it stands well above both the
// floor and an absolute level, and keeps a short stretch of audio before the
// onset so the first sound of a word is not cut.
//
// Two rules keep the floor from lagging far behind the real noise, which
// would make steady noise count as speech for many seconds (utterances that
// run to the limit, turns that merge, lines that come late):
//   - it never drops below the point where it stops mattering (the absolute
//     level less `aboveFloorDb`), so digital silence (a source that starts
//     silent, an underrun) leaves no deep floor to climb out of;
//   - a steady level, a second in which nine frames in ten lie within
//     `steadySpreadDb` of the quietest, is noise, and that quietest frame is
//     taken as the floor at once. Speech rises and falls by far more within a
//     second (at least 15 dB on recorded speech), so it is never taken for
//     the floor. Steady noise that follows silence is thus speech for at most
//     `steadyFrames` and the hangover (1.3 s) before its utterance ends; that
//     utterance is marked `noise`, as nothing in it stands out from the floor
//     found by its end, and what an engine made of it is best dropped.
//
//   SpeechDetector detector;
//   for each 10 ms frame:
//     auto step = detector.push(frame);
//     if (step.started) recognizer.begin(), feed(step.preRoll);
//     if (step.inUtterance) feed(frame);
//     if (step.ended) recognizer.end();  // and drops what it says if step.noise
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace pelko::transcription {

class SpeechDetector {
 public:
  static constexpr uint32_t kSampleRate = 16000;
  static constexpr uint32_t kFrameSamples = 160;  // 10 ms

  struct Settings {
    double aboveFloorDb = 12;        // speech stands this far above the noise floor
    double minimumLevelDb = -60;     // and above this level (dBFS)
    double floorRisePerFrameDb = 0.01;  // how fast the floor follows louder noise (1 dB/s)
    uint32_t steadyFrames = 100;     // frames of a steady level that become the floor (1 s)
    double steadySpreadDb = 6;       // how far nine in ten of them may lie above the quietest
    uint32_t startFrames = 3;        // speech frames in a row that start an utterance
    uint32_t preRollFrames = 30;     // audio kept before the onset (300 ms)
    uint32_t hangoverFrames = 30;    // non-speech frames that end it (300 ms)
    uint32_t maxUtteranceFrames = 2000;  // an utterance is cut after 20 s
  };

  struct Step {
    bool started = false;      // an utterance starts with `preRoll`, then this frame
    bool inUtterance = false;  // this frame belongs to the utterance
    bool ended = false;        // the utterance ends after this frame
    // (On `ended`.) No frame of it stands above the floor found by its end:
    // noise taken for speech until the floor caught up with it.
    bool noise = false;
    // Samples before this frame that open the utterance (on `started` only).
    std::vector<int16_t> preRoll;
    // Frames pushed before the first sample of `preRoll` (or of this frame).
    uint64_t utteranceStartFrame = 0;
  };

  SpeechDetector() : SpeechDetector(Settings{}) {}
  explicit SpeechDetector(Settings settings)
      : settings_(settings), recentLevels_(settings.steadyFrames), sortedLevels_(settings.steadyFrames) {}

  // One frame of kFrameSamples samples.
  Step push(std::span<const int16_t> frame);

  bool inUtterance() const { return inUtterance_; }
  uint64_t framesPushed() const { return frames_; }
  // The level of a frame in dBFS (-100 for digital silence).
  static double levelDb(std::span<const int16_t> frame);

 private:
  // The floor after a frame at `level`.
  void follow(double level);

  Settings settings_;
  bool haveFloor_ = false;
  double floorDb_ = 0;
  std::vector<double> recentLevels_;  // the last `steadyFrames` levels, a ring
  std::vector<double> sortedLevels_;  // room to sort them in
  bool inUtterance_ = false;
  uint32_t speechRun_ = 0;
  double loudestDb_ = -100;  // of the speech run or utterance under way
  uint32_t quietRun_ = 0;
  uint32_t utteranceFrames_ = 0;
  uint64_t frames_ = 0;
  std::deque<std::vector<int16_t>> preRoll_;
};

}  // namespace pelko::transcription
