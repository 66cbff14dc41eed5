// The converter's output, byte for byte, against a plain reference: the
// conversion done one sample at a time (decode, mix into a zeroed float
// buffer, resample, encode with the C library's rounding), as the converter
// did it before its passes were fused. Both use the same libsoxr on the same
// machine, so they must agree exactly whatever the processor.
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "PelkoTranscription/buffer_converter.h"

namespace pelko::transcription {
namespace {

// One sample as laid out in memory, most significant byte first when `big`.
uint32_t loadWord(const std::byte* p, size_t n, bool big) {
  // Assembles an n-byte sample into the low bytes of the result, least significant first. When
  // `big`, byte i is read from the far end, so for bytes 0x01 0x02 a big-endian read gives 0x0102
  // and a little-endian read gives 0x0201.
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t b = std::to_integer<uint32_t>(p[big ? n - 1 - i : i]);
    v |= b << (8 * i);
  }
  return v;
}

// The inverse of loadWord: it writes the low n bytes of v in the requested byte order and drops
// the higher bytes of v.
void storeWord(std::byte* p, size_t n, bool big, uint32_t v) {
  for (size_t i = 0; i < n; ++i)
    p[big ? n - 1 - i : i] = static_cast<std::byte>(v >> (8 * i));
}

// Decodes one sample to float the plain way: it divides by the type's full scale, so each integer
// type maps into [-1, 1).
float referenceDecode(const std::byte* p, SampleType type, ByteOrder order) {
  const bool big = order == ByteOrder::kBig;
  switch (type) {
    case SampleType::kUInt8:
      // Unsigned 8-bit is offset by 128, so 0 decodes to -1.0, 128 to 0.0 and 255 to 127/128.
      return (static_cast<float>(std::to_integer<uint8_t>(*p)) - 128.0f) / 128.0f;
    case SampleType::kInt16:
      return static_cast<float>(static_cast<int16_t>(loadWord(p, 2, big))) / 32768.0f;
    case SampleType::kInt24:
      // Shifting left 8 and then arithmetic-shifting right 8 sign-extends bit 23. For example,
      // 0xFFFFFF becomes -1, which decodes to -1/8388608.
      return static_cast<float>(static_cast<int32_t>(loadWord(p, 3, big) << 8) >> 8) / 8388608.0f;
    case SampleType::kInt24In32:
      // Only the low three bytes count: the shift pair discards the top byte, so random bits in it
      // do not change the value.
      return static_cast<float>(static_cast<int32_t>(loadWord(p, 4, big) << 8) >> 8) / 8388608.0f;
    case SampleType::kInt32:
      // The division is done in double and rounded to float once, because a 32-bit integer does
      // not fit exactly in a float.
      return static_cast<float>(static_cast<int32_t>(loadWord(p, 4, big)) / 2147483648.0);
    case SampleType::kFloat32: {
      float f = std::bit_cast<float>(loadWord(p, 4, big));
      // NaN and the infinities decode to silence. Subnormals and out-of-range values pass through
      // unchanged.
      return std::isfinite(f) ? f : 0.0f;
    }
  }
  return 0;
}

// Scales a sample, rounds it with nearbyint (ties go to even under the default rounding mode, so
// 2.5 becomes 2) and clamps it. The negated comparison also sends NaN to `lo`. Example: 1.0 at
// scale 32768 gives 32768, which is clipped to 32767.
int64_t referenceScale(float x, double scale, int64_t lo, int64_t hi) {
  double v = std::nearbyint(static_cast<double>(x) * scale);
  if (!(v >= static_cast<double>(lo))) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

void referenceEncode(std::byte* p, SampleType type, ByteOrder order, float x) {
  const bool big = order == ByteOrder::kBig;
  switch (type) {
    case SampleType::kUInt8:
      *p = static_cast<std::byte>(referenceScale(x, 128.0, -128, 127) + 128);
      return;
    case SampleType::kInt16:
      storeWord(p, 2, big, static_cast<uint32_t>(referenceScale(x, 32768.0, -32768, 32767)));
      return;
    case SampleType::kInt24:
    case SampleType::kInt24In32:
      // Both 24-bit types store the same value. For 24-in-32, storeWord writes the fourth byte
      // from the sign-extended value, so a negative sample gets a top byte of 0xFF.
      storeWord(p, bytesPerSample(type), big,
                static_cast<uint32_t>(referenceScale(x, 8388608.0, -8388608, 8388607)));
      return;
    case SampleType::kInt32:
      storeWord(p, 4, big,
                static_cast<uint32_t>(referenceScale(x, 2147483648.0, INT32_MIN, INT32_MAX)));
      return;
    case SampleType::kFloat32:
      storeWord(p, 4, big, std::bit_cast<uint32_t>(x));
      return;
  }
}

class ReferenceConverter {
 public:
  // Builds the mixing map. A mono target averages every input channel. When the target has at
  // least as many channels, output c copies input c % from, so 2 to 4 gives 0,1,0,1. Otherwise
  // output c takes inputs c, c+to, and so on, so 6 to 4 gives {0,4},{1,5},{2},{3}.
  ReferenceConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {
    for (uint32_t c = 0; c < to.channels; ++c) {
      sources_.emplace_back();
      if (to.channels == 1) {
        for (uint32_t i = 0; i < from.channels; ++i)
          sources_[c].push_back(i);
      } else if (from.channels <= to.channels) {
        sources_[c].push_back(c % from.channels);
      } else {
        for (uint32_t i = c; i < from.channels; i += to.channels)
          sources_[c].push_back(i);
      }
    }
    // Resampling runs after mixing, so the resampler is given the output channel count and uses
    // interleaved float on both sides.
    if (from.sampleRate != to.sampleRate) {
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      soxr_error_t error = nullptr;
      soxr_ = soxr_create(from.sampleRate, to.sampleRate, to.channels, &error, &io, &quality,
                          &runtime);
      // If creation fails, soxr_ is set to null, and usable() then reports false whenever the
      // rates differ.
      if (error) soxr_ = nullptr;
    }
  }
  ~ReferenceConverter() {
    if (soxr_) soxr_delete(soxr_);
  }
  ReferenceConverter(const ReferenceConverter&) = delete;
  ReferenceConverter& operator=(const ReferenceConverter&) = delete;

  bool usable() const { return from_.sampleRate == to_.sampleRate || soxr_; }

  void convert(const PcmView& input, PcmBuffer& output) {
    const size_t frames = input.frameLength;
    const uint32_t channels = to_.channels;
    // A planar plane is read one sample at a time from channelData(source). An interleaved buffer
    // is stepped a whole frame at a time.
    const size_t inStep =
        from_.interleaved ? from_.bytesPerFrame() : bytesPerSample(from_.sampleType);
    // Each output sample sums weight times decoded value, adding the sources in sources_ order.
    // Float addition is order-sensitive, so a converter must use the same order to match bit for
    // bit.
    std::vector<float> mixed(frames * channels, 0.0f);
    for (uint32_t c = 0; c < channels; ++c) {
      const float weight = 1.0f / static_cast<float>(sources_[c].size());
      for (uint32_t source : sources_[c]) {
        const std::byte* p = input.channelData(source);
        for (size_t f = 0; f < frames; ++f, p += inStep)
          mixed[f * channels + c] += referenceDecode(p, from_.sampleType, from_.byteOrder) * weight;
      }
    }
    // At equal rates the mixed frames are encoded directly, truncated to the output's capacity.
    if (!soxr_) {
      encode(output, mixed.data(), std::min<size_t>(frames, output.frameCapacity()));
      return;
    }
    const size_t capacity = output.frameCapacity();
    std::vector<float> resampled(capacity * channels);
    size_t consumed = 0, produced = 0;
    // Calls soxr_process until all input is consumed, the output is full, or a call makes no
    // progress. Input that fits nowhere is dropped. A failed ASSERT returns only from this
    // function.
    while (frames > 0) {
      size_t used = 0, done = 0;
      ASSERT_EQ(soxr_process(soxr_, mixed.data() + consumed * channels, frames - consumed, &used,
                             resampled.data() + produced * channels, capacity - produced, &done),
                nullptr);
      consumed += used;
      produced += done;
      if (consumed >= frames || produced >= capacity || (used == 0 && done == 0)) break;
    }
    encode(output, resampled.data(), produced);
  }

  uint32_t heldFrames() const {
    // soxr_delay reports the pending output as a fractional frame count. It is rounded up and
    // floored at zero.
    return soxr_ ? static_cast<uint32_t>(std::max(0.0, std::ceil(soxr_delay(soxr_)))) : 0;
  }

  // Passing null input tells soxr the input has ended, and its remaining frames are drained until
  // a call returns none or the buffer is full.
  void flush(PcmBuffer& output) {
    const size_t capacity = output.frameCapacity();
    std::vector<float> resampled(capacity * to_.channels);
    size_t produced = 0;
    while (soxr_ && produced < capacity) {
      size_t done = 0;
      ASSERT_EQ(soxr_process(soxr_, nullptr, 0, nullptr,
                             resampled.data() + produced * to_.channels, capacity - produced,
                             &done),
                nullptr);
      if (done == 0) break;
      produced += done;
    }
    encode(output, resampled.data(), produced);
  }

 private:
  void encode(PcmBuffer& output, const float* samples, size_t frames) {
    // For each output channel, writes to its own plane or its slot in each frame, then sets the
    // length to the frames written.
    const size_t outStep = to_.interleaved ? to_.bytesPerFrame() : bytesPerSample(to_.sampleType);
    for (uint32_t c = 0; c < to_.channels; ++c) {
      std::byte* p = output.channelData(c);
      for (size_t f = 0; f < frames; ++f, p += outStep)
        referenceEncode(p, to_.sampleType, to_.byteOrder, samples[f * to_.channels + c]);
    }
    output.setFrameLength(static_cast<uint32_t>(frames));
  }

  AudioFormat from_, to_;
  std::vector<std::vector<uint32_t>> sources_;
  soxr* soxr_ = nullptr;
};

// A test signal: two tones near full scale (the resampler overshoots, so the
// encoder clips), a little noise, and every 37th sample an edge value of the
// sample type (NaN, infinities, -0, subnormals, out-of-range floats; random
// bit patterns for integers, the unused top byte of 24-in-32 included).
class Signal {
 public:
  explicit Signal(AudioFormat format) : format_(format) {}

  // Sample `n` of channel `c`, as laid out in memory.
  void write(std::byte* p, uint64_t n, uint32_t c) {
    const size_t size = bytesPerSample(format_.sampleType);
    const bool big = format_.byteOrder == ByteOrder::kBig;
    // The generator state advances once per write. Its output therefore depends on the order of
    // calls, and signalBuffer always writes frames in order and channels within a frame, so the
    // whole stream is the same however it is split into buffers.
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    const uint32_t noise = static_cast<uint32_t>(state_ >> 33);
    // Counts samples across channels. For example, in stereo, frame 2 channel 1 has index 5, which
    // is an edge position.
    if ((n * format_.channels + c) % 37 == 5) {
      if (format_.sampleType == SampleType::kFloat32) {
        static const float edges[] = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      -0.0f,
                                      1e-40f,
                                      -3e-39f,
                                      1.75f,
                                      -4.0f,
                                      1.0f,
                                      -1.0f,
                                      1e30f};
        storeWord(p, 4, big, std::bit_cast<uint32_t>(edges[noise % std::size(edges)]));
      } else {
        // Only the low `size` bytes are stored. For 24-in-32 that includes a random top byte.
        storeWord(p, size, big, noise ^ (noise << 13));
      }
      return;
    }
    double t = static_cast<double>(n) / format_.sampleRate;
    // Peak tone amplitude is 0.7 + 0.3 = 1.0, and the noise term spans ±1000 × 1e-5 = ±0.01, so
    // samples reach slightly past full scale.
    double v = 0.7 * std::sin(2 * std::numbers::pi * (440 + 60 * c) * t) +
               0.3 * std::sin(2 * std::numbers::pi * 3500 * t) +
               (static_cast<double>(noise % 2001) - 1000.0) * 1e-5;
    if (format_.sampleType == SampleType::kFloat32) {
      storeWord(p, 4, big, std::bit_cast<uint32_t>(static_cast<float>(v)));
    } else {
      double scale = format_.sampleType == SampleType::kUInt8   ? 128.0
                     : format_.sampleType == SampleType::kInt16 ? 32768.0
                     : format_.sampleType == SampleType::kInt32 ? 2147483648.0
                                                                : 8388608.0;
      // Integer samples are clamped to the type's range, for example [-32768, 32767] for 16-bit.
      // The 128 offset then shifts 8-bit samples to unsigned.
      double q = std::clamp(std::round(v * scale), -scale, scale - 1);
      int64_t i = static_cast<int64_t>(q) + (format_.sampleType == SampleType::kUInt8 ? 128 : 0);
      storeWord(p, size, big, static_cast<uint32_t>(i));
    }
  }

 private:
  AudioFormat format_;
  uint64_t state_ = 0x9E3779B97F4A7C15u;
};

// `frames` frames of the signal from frame `first`, in a buffer with a few
// frames of spare capacity (so planes are farther apart than the frames).
PcmBuffer signalBuffer(Signal& signal, const AudioFormat& format, uint64_t first,
                       uint32_t frames) {
  // Three spare frames of capacity put the plane starts of planar buffers farther apart than the
  // frame length. Each sample is written at channelData(c) plus f times the stride.
  PcmBuffer buffer(format, frames + 3);
  buffer.setFrameLength(frames);
  const size_t size = bytesPerSample(format.sampleType);
  const size_t step = format.interleaved ? format.bytesPerFrame() : size;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < format.channels; ++c)
      signal.write(buffer.channelData(c) + f * step, first + f, c);
  }
  return buffer;
}

std::string describe(const AudioFormat& format) {
  // The array is indexed by the sample type's underlying value, so its order must follow that
  // enum. The byte-order suffix is added only for multi-byte types.
  static const char* const types[] = {"u8", "s16", "s24", "s24in32", "s32", "f32"};
  std::string text = std::to_string(static_cast<int>(format.sampleRate)) + "Hz/" +
                     std::to_string(format.channels) + "ch/" +
                     types[static_cast<int>(format.sampleType)];
  if (bytesPerSample(format.sampleType) > 1)
    text += format.byteOrder == ByteOrder::kBig ? "be" : "le";
  return text + (format.interleaved ? "" : "/planar");
}

constexpr AudioFormat kAnalyzer{16000, 1, SampleType::kInt16};

struct Pattern {
  const char* name;
  // The sizes repeat cyclically, and the last buffer is shortened so that the frames add up to
  // `total`. A size of 0 feeds an empty buffer.
  std::vector<uint32_t> sizes;  // buffer sizes in frames, repeated to the total
  uint32_t total;               // frames in all
};

const Pattern kPatterns[] = {
    {"4096-frame buffers", {4096}, 3 * 4096},
    {"one big buffer", {12000}, 12000},
    {"1-frame buffers", {1}, 8000},
    {"10 ms buffers", {480}, 12000},
    {"odd sizes and empty ones", {1, 7, 0, 441, 1023, 2, 4097, 13, 0, 3}, 12000},
};

void expectSameBuffers(const PcmBuffer& got, const PcmBuffer& want, const std::string& where) {
  // Capacity and length must match before the bytes are compared.
  ASSERT_EQ(got.frameCapacity(), want.frameCapacity()) << where;
  ASSERT_EQ(got.frameLength(), want.frameLength()) << where;
  // Every byte, the unused capacity's too.
  auto a = got.bytes(), b = want.bytes();
  ASSERT_EQ(a.size(), b.size()) << where;
  auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  ASSERT_TRUE(mismatch.first == a.end())
      << where << ": first differing byte " << (mismatch.first - a.begin()) << " of " << a.size();
}

// Feeds the same signal in the same buffers to a BufferConverter and to the
// reference, and expects identical buffers out, the flush's included.
void expectSameAsReference(const AudioFormat& from, const AudioFormat& to) {
  for (const Pattern& pattern : kPatterns) {
    const std::string name = describe(from) + " -> " + describe(to) + ", " + pattern.name;
    // Each pattern gets a fresh converter, reference and signal, so no resampler state carries
    // over from one pattern to the next.
    BufferConverter converter(to);
    ReferenceConverter reference(from, to);
    ASSERT_TRUE(reference.usable()) << name;
    Signal signal(from);
    uint64_t frame = 0;
    size_t outputs = 0;
    for (size_t i = 0; frame < pattern.total; ++i) {
      uint32_t size = std::min<uint64_t>(pattern.sizes[i % pattern.sizes.size()],
                                         pattern.total - frame);
      PcmBuffer in = signalBuffer(signal, from, frame, size);
      frame += size;
      const std::string where = name + ", buffer " + std::to_string(i);
      // The converter must return nothing exactly when the reference produced no frames, for
      // example for an empty buffer or while the resampler is still filling.
      std::optional<PcmBuffer> got = converter.convert(in.view());
      // The reference writes into a buffer sized by BufferConverter::capacity for this input, so
      // truncation and the unused bytes are compared on equal terms.
      PcmBuffer want(to, *BufferConverter::capacity(from.sampleRate, to.sampleRate, size));
      reference.convert(in.view(), want);
      ASSERT_EQ(got.has_value(), want.frameLength() > 0) << where;
      if (got) {
        expectSameBuffers(*got, want, where);
        // ASSERT failures inside helpers return only from the helper, so the fatal-failure flag is
        // checked here to stop the pattern.
        if (::testing::Test::HasFatalFailure()) return;
        ++outputs;
      }
    }
    EXPECT_GT(outputs, 0u) << name;
    // The flush target holds the reference's pending frames, rounded up, plus 64 spare frames of
    // capacity.
    PcmBuffer want(to, reference.heldFrames() + 64);
    reference.flush(want);
    std::optional<PcmBuffer> got = converter.flush();
    ASSERT_EQ(got.has_value(), want.frameLength() > 0) << name << ", flush";
    if (got) expectSameBuffers(*got, want, name + ", flush");
    // After every buffer and the flush, the converter must report exactly one creation.
    EXPECT_EQ(converter.creations(), 1u) << name;
  }
}

// Each source format is converted to kAnalyzer, the 16 kHz mono 16-bit format, and compared under
// every buffer pattern.
TEST(FormatConverterGolden, AnalyzerFormatFromWhatTheSourcesDeliver) {
  // The monitor's float stereo and the microphones' 16-bit mono and stereo
  // at the usual rates; the same rate as the analyzer's (no resampler); and
  // the other sample types, byte orders and layouts.
  const AudioFormat froms[] = {
      {48000, 2, SampleType::kFloat32},
      {44100, 2, SampleType::kFloat32},
      {48000, 1, SampleType::kFloat32},
      {44100, 1, SampleType::kInt16},
      {48000, 1, SampleType::kInt16},
      {44100, 2, SampleType::kInt16},
      {48000, 2, SampleType::kInt16},
      {16000, 1, SampleType::kInt16},
      {16000, 2, SampleType::kFloat32},
      {8000, 1, SampleType::kUInt8},
      {22050, 3, SampleType::kInt24, ByteOrder::kBig},
      {96000, 6, SampleType::kInt32, ByteOrder::kLittle, false},
      {32000, 2, SampleType::kInt24In32, ByteOrder::kBig},
      {48000, 2, SampleType::kFloat32, ByteOrder::kBig},
      {44100, 2, SampleType::kInt16, ByteOrder::kBig, false},
      {48000, 2, SampleType::kFloat32, ByteOrder::kLittle, false},
  };
  for (const AudioFormat& from : froms) {
    expectSameAsReference(from, kAnalyzer);
    // Stops at the first fatal failure so that later formats do not repeat it.
    if (HasFatalFailure()) return;
  }
}

// Covers targets other than the analyzer format. These include a mono target that averages
// channels, channel up- and down-mixing, integer and float targets, planar and big-endian layouts,
// an upsampling case and two equal-format cases.
TEST(FormatConverterGolden, OtherTargetFormats) {
  struct {
    AudioFormat from, to;
  } const cases[] = {
      {{48000, 2, SampleType::kFloat32}, {16000, 1, SampleType::kFloat32}},
      {{48000, 2, SampleType::kFloat32}, {16000, 2, SampleType::kInt16}},
      {{48000, 1, SampleType::kFloat32, ByteOrder::kBig}, {16000, 2, SampleType::kInt16}},
      {{44100, 4, SampleType::kInt16, ByteOrder::kBig, false},
       {16000, 2, SampleType::kInt24, ByteOrder::kLittle}},
      {{16000, 6, SampleType::kFloat32}, {16000, 4, SampleType::kInt32, ByteOrder::kBig, false}},
      {{48000, 2, SampleType::kFloat32}, {16000, 1, SampleType::kUInt8}},
      {{16000, 1, SampleType::kFloat32}, {16000, 1, SampleType::kFloat32}},
      {{16000, 1, SampleType::kFloat32}, {16000, 1, SampleType::kInt24In32}},
      {{16000, 2, SampleType::kInt16}, {16000, 1, SampleType::kInt16, ByteOrder::kBig}},
      {{8000, 1, SampleType::kInt16}, {16000, 1, SampleType::kInt16}},
  };
  for (auto& c : cases) {
    expectSameAsReference(c.from, c.to);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace pelko::transcription
