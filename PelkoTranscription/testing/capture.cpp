/*
 * A test helper that records what a source delivers. Its buffer callback converts each buffer to
 * floats at the same rate and channel count and stores them with the buffer's own format. It also
 * notes the delivering thread's name and any overlapping calls. The loss callback counts losses
 * and the threads they arrive on. Each reader takes the same mutex and returns a copy. waitUntil
 * polls a predicate, woken by changed_. measure estimates a tone's level and frequency from one
 * channel's samples.
 */
#include "PelkoTranscription/testing/capture.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "PelkoTranscription/buffer_converter.h"

namespace pelko::transcription::testing {

namespace {

std::string threadName() {
  // Linux thread names are at most 16 bytes including the terminator, so 32 is ample.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

OnBuffer Capture::callback() {
  return [this](const PcmView& buffer) {
    {
      std::lock_guard lock(mutex_);
      // inside_ is held from entry until the converted buffer is stored. A second call arriving in
      // between marks the calls as overlapping.
      if (inside_) overlapped_ = true;
      inside_ = true;
    }
    // The same rate and channels, as floats: any sample type reads alike.
    AudioFormat floats{buffer.format.sampleRate, buffer.format.channels, SampleType::kFloat32};
    BufferConverter converter(floats);
    std::optional<PcmBuffer> converted = converter.convert(buffer);
    std::string name = threadName();
    std::lock_guard lock(mutex_);
    inside_ = false;
    if (std::find(threads_.begin(), threads_.end(), name) == threads_.end())
      threads_.push_back(name);
    Piece piece{buffer.format, {}};
    // A failed conversion still stores a piece with no samples, so formats() lists it anyway.
    if (converted) {
      const auto* v = reinterpret_cast<const float*>(converted->bytes().data());
      // The samples are interleaved, so 4096 stereo frames give 8192 floats.
      piece.samples.assign(v, v + size_t{converted->frameLength()} * floats.channels);
    }
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
  };
}

OnLost Capture::lostCallback() {
  return [this] {
    std::string name = threadName();
    std::lock_guard lock(mutex_);
    ++losses_;
    if (std::find(lossThreads_.begin(), lossThreads_.end(), name) == lossThreads_.end())
      lossThreads_.push_back(name);
    changed_.notify_all();
  };
}

int Capture::losses() const {
  std::lock_guard lock(mutex_);
  return losses_;
}

std::vector<AudioFormat> Capture::formats() const {
  std::lock_guard lock(mutex_);
  std::vector<AudioFormat> out;
  for (auto& p : pieces_)
    out.push_back(p.format);
  return out;
}

std::vector<std::string> Capture::lossThreadNames() const {
  std::lock_guard lock(mutex_);
  return lossThreads_;
}

std::vector<std::string> Capture::threadNames() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::vector<float> Capture::channel(const AudioFormat& format, uint32_t channel) const {
  std::lock_guard lock(mutex_);
  std::vector<float> out;
  for (auto& p : pieces_) {
    // Only pieces with exactly this format count. A channel out of range yields an empty result.
    if (!(p.format == format) || channel >= format.channels) continue;
    for (size_t i = channel; i < p.samples.size(); i += format.channels)
      out.push_back(p.samples[i]);
  }
  return out;
}

bool Capture::waitUntil(const std::function<bool(const Capture&)>& done,
                        std::chrono::seconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // done runs without the lock because the accessors it calls take the mutex themselves. Waiting
  // in slices of at most 100 ms bounds the delay when a change lands between the check and the
  // wait.
  while (!done(*this)) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(100))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last check after the deadline, so a change at the last moment still counts.
      return done(*this);
    }
  }
  return true;
}

bool Capture::waitLoud(const AudioFormat& format, double seconds, float level) const {
  return waitUntil([&](const Capture& c) {
    // Only channel 0 is examined. One second at 48000 Hz needs 38400 samples above the level.
    auto samples = c.channel(format, 0);
    auto loud = std::count_if(samples.begin(), samples.end(),
                              [level](float v) { return std::fabs(v) > level; });
    // A sine is above a tenth of its peak most of the time.
    return static_cast<double>(loud) >= seconds * format.sampleRate * 0.8;
  });
}

std::optional<Measured> measure(const std::vector<float>& samples, double rate, float level) {
  auto loud = [level](float v) { return std::fabs(v) > level; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  if (first == samples.end()) return std::nullopt;
  size_t from = static_cast<size_t>(first - samples.begin());
  // `to` is one past the last loud sample.
  size_t to = samples.size() - static_cast<size_t>(last - samples.rbegin());
  // Trims a tenth from each end to skip fades: a loud span from 1000 to 11000 becomes 2000 to
  // 10000.
  size_t margin = (to - from) / 10;
  from += margin;
  to -= margin;
  if (to <= from + 100) return std::nullopt;
  double sumSquares = 0;
  std::vector<double> crossings;
  for (size_t i = from; i < to; ++i) {
    sumSquares += double(samples[i]) * samples[i];
    if (i > from && samples[i - 1] < 0 && samples[i] >= 0) {
      // Interpolates where a rising crossing meets zero: -0.2 at sample 10 then 0.6 gives 10 +
      // (-0.2)/(-0.8) = 10.25.
      crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  if (crossings.size() < 10) return std::nullopt;
  Measured m;
  m.rms = std::sqrt(sumSquares / double(to - from));
  // The span between first and last crossing covers one period fewer than the crossings counted:
  // 11 crossings over 1000 samples at 48000 Hz give 10 × 48000 / 1000 = 480 Hz.
  m.hz = double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
  return m;
}

}  // namespace pelko::transcription::testing
