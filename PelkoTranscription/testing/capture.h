// What an audio source delivered, kept for a test: every buffer's format and
// thread, and the audio as 32-bit floats in the buffers' channel layout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PelkoTranscription/audio_source.h"

namespace pelko::transcription::testing {

class Capture {
 public:
  // The callback to start a source with.
  OnBuffer callback();
  OnLost lostCallback();

  int losses() const;
  std::vector<AudioFormat> formats() const;          // each buffer's, in order
  std::vector<std::string> threadNames() const;      // distinct, in order of appearance
  std::vector<std::string> lossThreadNames() const;  // the same, of the losses
  bool oneThreadAtATime() const { return !overlapped_; }
  // The samples of channel `channel` of the buffers in `format` only.
  std::vector<float> channel(const AudioFormat& format, uint32_t channel) const;

  // Waits until `done` holds; false after `timeout`.
  bool waitUntil(const std::function<bool(const Capture&)>& done,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  bool waitLosses(int count) const {
    return waitUntil([count](const Capture& c) { return c.losses() >= count; });
  }
  // Until `seconds` of audio louder than `level` arrived in `format`.
  bool waitLoud(const AudioFormat& format, double seconds, float level = 0.1f) const;

 private:
  struct Piece {
    AudioFormat format;
    std::vector<float> samples;  // interleaved
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Piece> pieces_;
  std::vector<std::string> threads_;
  std::vector<std::string> lossThreads_;
  int losses_ = 0;
  bool inside_ = false;
  bool overlapped_ = false;
};

// The level (root mean square) and frequency (from rising zero crossings) of
// the loud part of `samples`: from the first to the last sample above
// `level`, less a tenth at each end.
struct Measured {
  double rms = 0;
  double hz = 0;
};
std::optional<Measured> measure(const std::vector<float>& samples, double rate, float level = 0.1f);

}  // namespace pelko::transcription::testing
