#include "PelkoTranscription/format_converter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The per-sample routines above with the sample type and byte order fixed,
// so that the loops below hold no switch.
template <SampleType Type, ByteOrder Order>
inline float decodeAs(const std::byte* p) {
  return decode(p, Type, Order);
}

template <SampleType Type, ByteOrder Order>
inline void encodeAs(std::byte* p, float x) {
  encode(p, Type, Order, x);
}

// Calls `body.template operator()<Type, Order>()` with the format's sample
// type and byte order as constants.
template <typename Body>
inline void withSampleType(SampleType type, ByteOrder order, Body&& body) {
  auto inOrder = [&]<SampleType Type>() {
    if (order == ByteOrder::kBig)
      body.template operator()<Type, ByteOrder::kBig>();
    else
      body.template operator()<Type, ByteOrder::kLittle>();
  };
  switch (type) {
    case SampleType::kUInt8:
      return inOrder.template operator()<SampleType::kUInt8>();
    case SampleType::kInt16:
      return inOrder.template operator()<SampleType::kInt16>();
    case SampleType::kInt24:
      return inOrder.template operator()<SampleType::kInt24>();
    case SampleType::kInt24In32:
      return inOrder.template operator()<SampleType::kInt24In32>();
    case SampleType::kInt32:
      return inOrder.template operator()<SampleType::kInt32>();
    case SampleType::kFloat32:
      return inOrder.template operator()<SampleType::kFloat32>();
  }
}

// Four or eight samples at a time, for the formats the sources deliver and
// the analyzer takes: 32-bit float and 16-bit integers in the machine's own
// byte order, one or two channels mixed into one. Each lane computes exactly
// what decode, the mixing and encode compute for one sample (the same
// operations in the same order), so the results are the same to the bit.
namespace lanes {

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using S8 = int16_t __attribute__((vector_size(16)));

constexpr bool kLittleHost = std::endian::native == std::endian::little;

template <typename V>
inline V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
inline void store(void* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

inline F4 select(I4 mask, F4 yes, F4 no) {
  return reinterpret_cast<F4>((reinterpret_cast<I4>(yes) & mask) |
                              (reinterpret_cast<I4>(no) & ~mask));
}

// decode of kFloat32: infinities and NaNs become 0.
inline F4 finiteOrZero(F4 x) {
  I4 bits = reinterpret_cast<I4>(x);
  I4 finite = (bits & 0x7fffffff) < 0x7f800000;
  return reinterpret_cast<F4>(bits & finite);
}

// decode of kInt16 for four samples, each already in the low half of a
// 32-bit lane whose high half repeats it: v / 32768 (the division by a power
// of two is the multiplication by its inverse, both exact).
inline F4 fromPairedInt16(S8 paired) {
  I4 v = reinterpret_cast<I4>(paired) >> 16;
  return __builtin_convertvector(v, F4) * 0x1p-15f;
}

// The mixing of one or two inputs into one output, as in convert:
// 0 + a * w, then + b * w.
inline F4 mix(F4 a, float w) {
  return F4{} + a * w;
}
inline F4 mix(F4 a, F4 b, float w) {
  return (F4{} + a * w) + b * w;
}

// Mono output from one or two interleaved input channels, eight frames at a
// time: `frames` frames, the last frames % 8 of them left to the caller.
// decode8(f) gives frames f to f + 7 of a mono input, decode8x2(f) those of
// the two channels of a stereo one, each as two vectors of four.
template <typename Decode8, typename Decode8x2>
inline size_t mixToMono(uint32_t channels, size_t frames, float weight, float* out,
                        Decode8 decode8, Decode8x2 decode8x2) {
  size_t f = 0;
  if (channels == 1) {
    for (; f + 8 <= frames; f += 8) {
      auto [first, second] = decode8(f);
      store(out + f, mix(first, weight));
      store(out + f + 4, mix(second, weight));
    }
  } else {
    for (; f + 8 <= frames; f += 8) {
      auto [left, right] = decode8x2(f);
      store(out + f, mix(left[0], right[0], weight));
      store(out + f + 4, mix(left[1], right[1], weight));
    }
  }
  return f;
}

using Two = std::array<F4, 2>;

inline size_t floatToMono(const std::byte* in, uint32_t channels, size_t frames, float weight,
                          float* out) {
  return mixToMono(
      channels, frames, weight, out,
      [in](size_t f) {
        return Two{finiteOrZero(load<F4>(in + 4 * f)), finiteOrZero(load<F4>(in + 4 * f + 16))};
      },
      [in](size_t f) {
        Two left, right;
        for (int half = 0; half < 2; ++half) {
          const std::byte* p = in + 8 * (f + 4 * half);
          F4 a = finiteOrZero(load<F4>(p));       // L0 R0 L1 R1
          F4 b = finiteOrZero(load<F4>(p + 16));  // L2 R2 L3 R3
          left[half] = __builtin_shufflevector(a, b, 0, 2, 4, 6);
          right[half] = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        }
        return std::pair{left, right};
      });
}

inline size_t int16ToMono(const std::byte* in, uint32_t channels, size_t frames, float weight,
                          float* out) {
  return mixToMono(
      channels, frames, weight, out,
      [in](size_t f) {
        S8 s = load<S8>(in + 2 * f);
        return Two{fromPairedInt16(__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3)),
                   fromPairedInt16(__builtin_shufflevector(s, s, 4, 4, 5, 5, 6, 6, 7, 7))};
      },
      [in](size_t f) {
        Two left, right;
        for (int half = 0; half < 2; ++half) {
          S8 s = load<S8>(in + 4 * (f + 4 * half));  // L0 R0 L1 R1 L2 R2 L3 R3
          left[half] = fromPairedInt16(__builtin_shufflevector(s, s, 0, 0, 2, 2, 4, 4, 6, 6));
          right[half] = fromPairedInt16(__builtin_shufflevector(s, s, 1, 1, 3, 3, 5, 5, 7, 7));
        }
        return std::pair{left, right};
      });
}

// encode of kInt16 for `count` samples in the machine's byte order, the last
// count % 8 of them left to the caller. As scaled(x, 32768, ...): x * 32768
// is exact in float as in double (an overflow to infinity clips alike);
// adding and taking away 1.5 * 2^23 rounds to the nearest integer, ties to
// even, as nearbyint does, for every value that does not clip, and keeps
// every value that clips beyond the bound it clips to (the rounding of a sum
// is monotonic); a NaN clips to the bottom.
inline size_t toInt16(const float* in, size_t count, std::byte* out) {
  const F4 low = F4{} - 32768.0f, high = F4{} + 32767.0f;
  const float round = 12582912.0f;
  auto four = [&](F4 x) {
    F4 r = (x * 32768.0f + round) - round;
    r = select(r >= low, r, low);  // false for NaN
    r = select(r > high, high, r);
    return __builtin_convertvector(r, I4);
  };
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    I4 a = four(load<F4>(in + i)), b = four(load<F4>(in + i + 4));
    // Every value is in range: narrowing keeps it. SSE2 narrows eight in one
    // instruction (saturating, which never applies here).
#if defined(__SSE2__)
    store(out + 2 * i, _mm_packs_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    S8 a16 = reinterpret_cast<S8>(a), b16 = reinterpret_cast<S8>(b);
    if constexpr (kLittleHost)
      store(out + 2 * i, __builtin_shufflevector(a16, b16, 0, 2, 4, 6, 8, 10, 12, 14));
    else
      store(out + 2 * i, __builtin_shufflevector(a16, b16, 1, 3, 5, 7, 9, 11, 13, 15));
#endif
  }
  return i;
}

}  // namespace lanes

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
    : from_(from), to_(to), sources_(channelMap(from.channels, to.channels)) {
  for (const auto& sources : sources_)
    weights_.push_back(1.0f / static_cast<float>(sources.size()));
  if (lanes::kLittleHost && from.byteOrder == ByteOrder::kLittle && from.interleaved &&
      to.channels == 1 && from.channels <= 2) {
    if (from.sampleType == SampleType::kFloat32) fastMix_ = FastMix::kFloat;
    if (from.sampleType == SampleType::kInt16) fastMix_ = FastMix::kInt16;
  }
  fastEncode_ = lanes::kLittleHost && to.interleaved && to.sampleType == SampleType::kInt16 &&
                to.byteOrder == ByteOrder::kLittle;
}

FormatConverter::~FormatConverter() {
  if (resampler_) soxr_delete(resampler_);
}

bool FormatConverter::convert(const PcmView& input, PcmBuffer& output) {
  if (!(input.format == from_) || !(output.format() == to_) || ended_) return false;
  const size_t frames = input.frameLength;
  const uint32_t outChannels = to_.channels;
  const size_t inSample = bytesPerSample(from_.sampleType);
  const size_t inStep = from_.interleaved ? from_.bytesPerFrame() : inSample;

  // Decode and mix into interleaved floats with the output's channel count:
  // each output sample is 0 + the first input * weight, then + each further
  // input * weight, in the order of sources_.
  if (mixed_.size() < frames * outChannels) mixed_.resize(frames * outChannels);
  size_t done = 0;
  if (fastMix_ == FastMix::kFloat) {
    done = lanes::floatToMono(input.data, from_.channels, frames, weights_[0], mixed_.data());
  } else if (fastMix_ == FastMix::kInt16) {
    done = lanes::int16ToMono(input.data, from_.channels, frames, weights_[0], mixed_.data());
  }
  withSampleType(from_.sampleType, from_.byteOrder, [&]<SampleType Type, ByteOrder Order>() {
    for (uint32_t c = 0; c < outChannels; ++c) {
      const float weight = weights_[c];
      const std::vector<uint32_t>& sources = sources_[c];
      const std::byte* p = input.channelData(sources[0]) + done * inStep;
      float* out = mixed_.data() + done * outChannels + c;
      for (size_t f = done; f < frames; ++f, p += inStep, out += outChannels)
        *out = 0.0f + decodeAs<Type, Order>(p) * weight;
      for (size_t s = 1; s < sources.size(); ++s) {
        p = input.channelData(sources[s]) + done * inStep;
        out = mixed_.data() + done * outChannels + c;
        for (size_t f = done; f < frames; ++f, p += inStep, out += outChannels)
          *out += decodeAs<Type, Order>(p) * weight;
      }
    }
  });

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
  if (to_.interleaved) {
    // The samples are in the output's order already.
    const size_t count = frames * outChannels;
    std::byte* p = output.channelData(0);
    size_t done = 0;
    if (fastEncode_) done = lanes::toInt16(samples, count, p);
    withSampleType(to_.sampleType, to_.byteOrder, [&]<SampleType Type, ByteOrder Order>() {
      for (size_t i = done; i < count; ++i)
        encodeAs<Type, Order>(p + i * outSample, samples[i]);
    });
  } else {
    withSampleType(to_.sampleType, to_.byteOrder, [&]<SampleType Type, ByteOrder Order>() {
      for (uint32_t c = 0; c < outChannels; ++c) {
        std::byte* p = output.channelData(c);
        const float* in = samples + c;
        for (size_t f = 0; f < frames; ++f, p += outSample, in += outChannels)
          encodeAs<Type, Order>(p, *in);
      }
    });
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
