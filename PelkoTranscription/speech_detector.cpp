#include "PelkoTranscription/speech_detector.h"

#include <algorithm>
#include <cmath>

namespace pelko::transcription {

double SpeechDetector::levelDb(std::span<const int16_t> frame) {
  if (frame.empty()) return -100;
  double energy = 0;
  for (int16_t s : frame) energy += double(s) * double(s);
  double mean = energy / double(frame.size()) / (32768.0 * 32768.0);
  return std::max(-100.0, 10 * std::log10(mean + 1e-10));
}

SpeechDetector::Step SpeechDetector::push(std::span<const int16_t> frame) {
  Step step;
  const uint64_t index = frames_++;
  const double level = levelDb(frame);
  if (!haveFloor_ || level < floorDb_) {
    floorDb_ = level;
    haveFloor_ = true;
  } else {
    floorDb_ += settings_.floorRisePerFrameDb;
  }
  const bool speech =
      level > std::max(floorDb_ + settings_.aboveFloorDb, settings_.minimumLevelDb);

  if (!inUtterance_) {
    speechRun_ = speech ? speechRun_ + 1 : 0;
    if (speechRun_ < settings_.startFrames) {
      preRoll_.emplace_back(frame.begin(), frame.end());
      while (preRoll_.size() > settings_.preRollFrames) preRoll_.pop_front();
      return step;
    }
    inUtterance_ = true;
    quietRun_ = 0;
    utteranceFrames_ = 0;
    step.started = true;
    step.utteranceStartFrame = index - preRoll_.size();
    for (const auto& kept : preRoll_) step.preRoll.insert(step.preRoll.end(), kept.begin(), kept.end());
    utteranceFrames_ = uint32_t(preRoll_.size());
    preRoll_.clear();
  }

  step.inUtterance = true;
  ++utteranceFrames_;
  quietRun_ = speech ? 0 : quietRun_ + 1;
  if (quietRun_ >= settings_.hangoverFrames || utteranceFrames_ >= settings_.maxUtteranceFrames) {
    step.ended = true;
    inUtterance_ = false;
    speechRun_ = 0;
    quietRun_ = 0;
  }
  return step;
}

}  // namespace pelko::transcription
