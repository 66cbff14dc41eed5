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
//   SpeechDetector detector;
//   for each 10 ms frame:
//     auto step = detector.push(frame);
//     if (step.started) recognizer.begin(), feed(step.preRoll);
//     if (step.inUtterance) feed(frame);
//     if (step.ended) recognizer.end();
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
    uint32_t startFrames = 3;        // speech frames in a row that start an utterance
    uint32_t preRollFrames = 30;     // audio kept before the onset (300 ms)
    uint32_t hangoverFrames = 30;    // non-speech frames that end it (300 ms)
    uint32_t maxUtteranceFrames = 2000;  // an utterance is cut after 20 s
  };

  struct Step {
    bool started = false;      // an utterance starts with `preRoll`, then this frame
    bool inUtterance = false;  // this frame belongs to the utterance
    bool ended = false;        // the utterance ends after this frame
    // Samples before this frame that open the utterance (on `started` only).
    std::vector<int16_t> preRoll;
    // Frames pushed before the first sample of `preRoll` (or of this frame).
    uint64_t utteranceStartFrame = 0;
  };

  SpeechDetector() : SpeechDetector(Settings{}) {}
  explicit SpeechDetector(Settings settings) : settings_(settings) {}

  // One frame of kFrameSamples samples.
  Step push(std::span<const int16_t> frame);

  bool inUtterance() const { return inUtterance_; }
  uint64_t framesPushed() const { return frames_; }
  // The level of a frame in dBFS (-100 for digital silence).
  static double levelDb(std::span<const int16_t> frame);

 private:
  Settings settings_;
  bool haveFloor_ = false;
  double floorDb_ = 0;
  bool inUtterance_ = false;
  uint32_t speechRun_ = 0;
  uint32_t quietRun_ = 0;
  uint32_t utteranceFrames_ = 0;
  uint64_t frames_ = 0;
  std::deque<std::vector<int16_t>> preRoll_;
};

}  // namespace pelko::transcription
