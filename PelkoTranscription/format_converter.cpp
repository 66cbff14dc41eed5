#include "PelkoTranscription/format_converter.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace pelko::transcription {
namespace {

template <size_t N>
inline void loadBytes(const std::byte* p, ByteOrder order, uint8_t (&out)[N]) {
  std::memcpy(out, p, N);
  if (order == ByteOrder::kBig) std::reverse(out, out + N);  // now little-endian
}

template <size_t N>
inline void storeBytes(std::byte* p, ByteOrder order, uint8_t (&in)[N]) {
  if (order == ByteOrder::kBig) std::reverse(in, in + N);
  std::memcpy(p, in, N);
}

inline uint32_t littleWord(const uint8_t* b, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v |= static_cast<uint32_t>(b[i]) << (8 * i);
  return v;
}

// One sample of any type, as a float in [-1, 1).
inline float decode(const std::byte* p, SampleType type, ByteOrder order) {
  switch (type) {
    case SampleType::kUInt8:
      return (static_cast<float>(std::to_integer<uint8_t>(*p)) - 128.0f) / 128.0f;
    case SampleType::kInt16: {
      uint8_t b[2];
      loadBytes(p, order, b);
      return static_cast<float>(static_cast<int16_t>(littleWord(b, 2))) / 32768.0f;
    }
    case SampleType::kInt24: {
      uint8_t b[3];
      loadBytes(p, order, b);
      int32_t v = static_cast<int32_t>(littleWord(b, 3) << 8) >> 8;
      return static_cast<float>(v) / 8388608.0f;
    }
    case SampleType::kInt24In32: {
      uint8_t b[4];
      loadBytes(p, order, b);
      int32_t v = static_cast<int32_t>(littleWord(b, 4) << 8) >> 8;
      return static_cast<float>(v) / 8388608.0f;
    }
    case SampleType::kInt32: {
      uint8_t b[4];
      loadBytes(p, order, b);
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(littleWord(b, 4))) /
                                2147483648.0);
    }
    case SampleType::kFloat32: {
      uint8_t b[4];
      loadBytes(p, order, b);
      float f = std::bit_cast<float>(littleWord(b, 4));
      return std::isfinite(f) ? f : 0.0f;
    }
  }
  return 0.0f;
}

inline int64_t scaled(float x, double scale, int64_t lo, int64_t hi) {
  double v = std::nearbyint(static_cast<double>(x) * scale);
  if (!(v >= static_cast<double>(lo))) return lo;  // also NaN
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

inline void encode(std::byte* p, SampleType type, ByteOrder order, float x) {
  switch (type) {
    case SampleType::kUInt8:
      *p = static_cast<std::byte>(scaled(x, 128.0, -128, 127) + 128);
      return;
    case SampleType::kInt16: {
      uint32_t v = static_cast<uint32_t>(scaled(x, 32768.0, -32768, 32767));
      uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      storeBytes(p, order, b);
      return;
    }
    case SampleType::kInt24:
    case SampleType::kInt24In32: {
      uint32_t v = static_cast<uint32_t>(scaled(x, 8388608.0, -8388608, 8388607));
      if (type == SampleType::kInt24) {
        uint8_t b[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16)};
        storeBytes(p, order, b);
      } else {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        storeBytes(p, order, b);
      }
      return;
    }
    case SampleType::kInt32: {
      uint32_t v = static_cast<uint32_t>(scaled(x, 2147483648.0, INT32_MIN, INT32_MAX));
      uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                      static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      storeBytes(p, order, b);
      return;
    }
    case SampleType::kFloat32: {
      uint32_t v = std::bit_cast<uint32_t>(x);
      uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                      static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      storeBytes(p, order, b);
      return;
    }
  }
}

// Which input channels feed each output channel: one output channel takes
// the average of all inputs; one input channel feeds every output; otherwise
// output c averages the inputs c, c + out, c + 2 * out, ... (or repeats input
// c modulo the input count when there are more outputs than inputs).
std::vector<std::vector<uint32_t>> channelMap(uint32_t in, uint32_t out) {
  std::vector<std::vector<uint32_t>> map(out);
  for (uint32_t c = 0; c < out; ++c) {
    if (out == 1) {
      for (uint32_t i = 0; i < in; ++i)
        map[c].push_back(i);
    } else if (in <= out) {
      map[c].push_back(c % in);
    } else {
      for (uint32_t i = c; i < in; i += out)
        map[c].push_back(i);
    }
  }
  return map;
}

}  // namespace

std::unique_ptr<FormatConverter> FormatConverter::create(const AudioFormat& from,
                                                         const AudioFormat& to) {
  if (!from.isValid() || !to.isValid()) return nullptr;
  std::unique_ptr<FormatConverter> converter(new FormatConverter(from, to));
  if (from.sampleRate != to.sampleRate) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    converter->resampler_ =
        soxr_create(from.sampleRate, to.sampleRate, to.channels, &error, &io, &quality, &runtime);
    if (error || !converter->resampler_) return nullptr;
  }
  return converter;
}

FormatConverter::FormatConverter(const AudioFormat& from, const AudioFormat& to)
    : from_(from), to_(to), sources_(channelMap(from.channels, to.channels)) {}

FormatConverter::~FormatConverter() {
  if (resampler_) soxr_delete(resampler_);
}

bool FormatConverter::convert(const PcmView& input, PcmBuffer& output) {
  if (!(input.format == from_) || !(output.format() == to_) || ended_) return false;
  const size_t frames = input.frameLength;
  const uint32_t outChannels = to_.channels;
  const size_t inSample = bytesPerSample(from_.sampleType);
  const size_t inStep = from_.interleaved ? from_.bytesPerFrame() : inSample;

  // Decode and mix into interleaved floats with the output's channel count.
  mixed_.assign(frames * outChannels, 0.0f);
  for (uint32_t c = 0; c < outChannels; ++c) {
    const float weight = 1.0f / static_cast<float>(sources_[c].size());
    for (uint32_t source : sources_[c]) {
      const std::byte* p = input.channelData(source);
      float* out = mixed_.data() + c;
      for (size_t f = 0; f < frames; ++f, p += inStep, out += outChannels) {
        *out += decode(p, from_.sampleType, from_.byteOrder) * weight;
      }
    }
  }

  // Resample; what does not fit into the output stays inside the resampler.
  const float* result = mixed_.data();
  size_t produced = std::min<size_t>(frames, output.frameCapacity());
  if (resampler_ && frames == 0) {
    // A null input would tell the resampler that the stream has ended.
    produced = 0;
  } else if (resampler_) {
    const size_t capacity = output.frameCapacity();
    resampled_.resize(capacity * outChannels);
    size_t consumed = 0;
    produced = 0;
    while (true) {
      size_t used = 0, done = 0;
      soxr_error_t error =
          soxr_process(resampler_, mixed_.data() + consumed * outChannels, frames - consumed, &used,
                       resampled_.data() + produced * outChannels, capacity - produced, &done);
      if (error) {
        output.setFrameLength(0);
        return false;
      }
      consumed += used;
      produced += done;
      if (consumed >= frames || produced >= capacity || (used == 0 && done == 0)) break;
    }
    result = resampled_.data();
  }

  encodeInto(output, result, produced);
  return true;
}

void FormatConverter::encodeInto(PcmBuffer& output, const float* samples, size_t frames) const {
  // Encode into the output's sample type and layout.
  const uint32_t outChannels = to_.channels;
  const size_t outSample = bytesPerSample(to_.sampleType);
  const size_t outStep = to_.interleaved ? to_.bytesPerFrame() : outSample;
  for (uint32_t c = 0; c < outChannels; ++c) {
    std::byte* p = output.channelData(c);
    const float* in = samples + c;
    for (size_t f = 0; f < frames; ++f, p += outStep, in += outChannels) {
      encode(p, to_.sampleType, to_.byteOrder, *in);
    }
  }
  output.setFrameLength(static_cast<uint32_t>(frames));
}

uint32_t FormatConverter::heldFrames() const {
  if (!resampler_ || ended_) return 0;
  double delay = std::ceil(soxr_delay(resampler_));
  if (!(delay > 0)) return 0;
  if (delay > 1e6) return 1'000'000;
  return static_cast<uint32_t>(delay);
}

bool FormatConverter::flush(PcmBuffer& output) {
  output.setFrameLength(0);
  if (!(output.format() == to_)) return false;
  if (!resampler_ || ended_) return true;
  ended_ = true;
  const uint32_t outChannels = to_.channels;
  const size_t capacity = output.frameCapacity();
  resampled_.resize(capacity * outChannels);
  size_t produced = 0;
  // A null input tells the resampler that the input has ended.
  while (produced < capacity) {
    size_t done = 0;
    soxr_error_t error =
        soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data() + produced * outChannels,
                     capacity - produced, &done);
    if (error) return false;
    if (done == 0) break;
    produced += done;
  }
  encodeInto(output, resampled_.data(), produced);
  return true;
}

}  // namespace pelko::transcription
