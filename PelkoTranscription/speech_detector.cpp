/*
 * Turns each 10 ms frame into a level in dBFS, moves the noise floor with it, and runs a small
 * state machine: outside an utterance it counts speech frames and keeps a bounded pre-roll until
 * startFrames in a row open one; inside, a run of quiet frames or the length limit closes it.
 */
#include "PelkoTranscription/speech_detector.h"

#include <algorithm>
#include <cmath>

namespace pelko::transcription {

double SpeechDetector::levelDb(std::span<const int16_t> frame) {
  if (frame.empty()) return -100;
  double energy = 0;
  for (int16_t s : frame) energy += double(s) * double(s);
  double mean = energy / double(frame.size()) / (32768.0 * 32768.0);
  // The mean square is taken relative to full scale, so a full-scale square wave is about 0 dB,
  // and the 1e-10 term makes digital silence exactly -100 dB.
  return std::max(-100.0, 10 * std::log10(mean + 1e-10));
}

void SpeechDetector::follow(double level) {
  // Below this the floor no longer changes what counts as speech.
  const double lowest = settings_.minimumLevelDb - settings_.aboveFloorDb;
  if (!haveFloor_ || level < floorDb_) {
    floorDb_ = std::max(level, lowest);
    haveFloor_ = true;
  } else {
    floorDb_ += settings_.floorRisePerFrameDb;
  }

  const size_t window = recentLevels_.size();
  if (window == 0) return;
  recentLevels_[frames_ % window] = level;
  if (frames_ + 1 < window) return;
  sortedLevels_ = recentLevels_;
  // With the default window of 100 this is index 89, the 90th quietest level; nth_element leaves
  // nothing louder before it, so the minimum of that prefix is the quietest level in the window.
  const auto ninth = sortedLevels_.begin() + ptrdiff_t((window * 9 + 9) / 10 - 1);
  std::nth_element(sortedLevels_.begin(), ninth, sortedLevels_.end());
  const double quietest = *std::min_element(sortedLevels_.begin(), ninth + 1);
  if (*ninth - quietest <= settings_.steadySpreadDb) floorDb_ = std::max(floorDb_, quietest);
}

SpeechDetector::Step SpeechDetector::push(std::span<const int16_t> frame) {
  Step step;
  const double level = levelDb(frame);
  follow(level);
  const uint64_t index = frames_++;
  auto standsOut = [&](double db) {
    return db > std::max(floorDb_ + settings_.aboveFloorDb, settings_.minimumLevelDb);
  };
  const bool speech = standsOut(level);

  if (!inUtterance_) {
    speechRun_ = speech ? speechRun_ + 1 : 0;
    loudestDb_ = speechRun_ == 1 ? level : std::max(loudestDb_, level);
    if (speechRun_ < settings_.startFrames) {
      preRoll_.emplace_back(frame.begin(), frame.end());
      while (preRoll_.size() > settings_.preRollFrames) preRoll_.pop_front();
      return step;
    }
    inUtterance_ = true;
    quietRun_ = 0;
    utteranceFrames_ = 0;
    step.started = true;
    // Example: speech from frame 50 with startFrames 3 opens at frame 52 with frames 22 to 51 as
    // pre-roll (30 kept), so the start is 52 − 30 = 22.
    step.utteranceStartFrame = index - preRoll_.size();
    for (const auto& kept : preRoll_) step.preRoll.insert(step.preRoll.end(), kept.begin(), kept.end());
    utteranceFrames_ = uint32_t(preRoll_.size());
    preRoll_.clear();
  }

  step.inUtterance = true;
  ++utteranceFrames_;
  loudestDb_ = std::max(loudestDb_, level);
  quietRun_ = speech ? 0 : quietRun_ + 1;
  if (quietRun_ >= settings_.hangoverFrames || utteranceFrames_ >= settings_.maxUtteranceFrames) {
    step.ended = true;
    step.noise = !standsOut(loudestDb_);
    inUtterance_ = false;
    speechRun_ = 0;
    quietRun_ = 0;
  }
  return step;
}

}  // namespace pelko::transcription
