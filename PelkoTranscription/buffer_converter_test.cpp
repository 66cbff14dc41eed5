/*
 * Checks BufferConverter end to end: the capacity arithmetic, the level and frequency of a
 * resampled sine, and what a flush releases. It also checks rounding to 16 bits, reuse and
 * replacement of the inner converter, the cases that give no output, every sample type and byte
 * order read and written, clipping with channel averaging, and planar layouts. Inputs come from
 * sine() or fromBytes(); outputs are read by reinterpreting their bytes as the target sample type.
 */
#include "PelkoTranscription/buffer_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <numbers>

namespace pelko::transcription {
namespace {

constexpr AudioFormat kStereoFloat48k{48000, 2, SampleType::kFloat32};
constexpr AudioFormat kMono16k16{16000, 1, SampleType::kInt16};

TEST(BufferConverter, CapacityIsTheRateRatioTimesFramesRoundedUpPlusOne) {
  struct {
    double from, to;
    uint32_t frames;
    uint32_t capacity;
  } const cases[] = {
      {48000, 16000, 4096, 1367}, {44100, 16000, 4096, 1488}, {16000, 16000, 4096, 4097},
      {8000, 16000, 100, 201},    {48000, 16000, 0, 1},
  };
  // 16000/48000 × 4096 = 1365.33, rounded up to 1366, plus one gives 1367; 16000/44100 × 4096 =
  // 1486.08 gives 1488; zero frames give 0 + 1 = 1.
  for (auto& c : cases) {
    EXPECT_EQ(BufferConverter::capacity(c.from, c.to, c.frames), c.capacity)
        << c.from << " -> " << c.to << ", " << c.frames;
  }
  // A zero input rate makes the ratio infinite, which fails the finiteness check.
  EXPECT_EQ(BufferConverter::capacity(0, 16000, 4096), std::nullopt);
  // 1e9 × 4096 ≈ 4.1e12, past the largest uint32_t.
  EXPECT_EQ(BufferConverter::capacity(1, 1e9, 4096), std::nullopt);  // beyond 32 bits
}

// `frames` frames of a sine at `hz` with peak `amplitude`, continuing from
// frame `first`, in every channel of a 32-bit float interleaved format.
PcmBuffer sine(const AudioFormat& format, uint32_t frames, uint64_t first, double hz,
               double amplitude) {
  PcmBuffer buffer(format, frames);
  // The zeroing constructor leaves the length at 0, so it is set to the whole capacity for the
  // view to cover every frame.
  buffer.setFrameLength(frames);
  auto* samples = reinterpret_cast<float*>(buffer.bytes().data());
  for (uint32_t f = 0; f < frames; ++f) {
    // Time is taken from the absolute frame index, so consecutive buffers continue the sine's
    // phase without a jump.
    double t = static_cast<double>(first + f) / format.sampleRate;
    float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
    for (uint32_t c = 0; c < format.channels; ++c)
      samples[f * format.channels + c] = v;
  }
  return buffer;
}

TEST(BufferConverter, KeepsFrequencyAndLevelOfASineFrom48kStereoFloatTo16kMono16) {
  BufferConverter converter(kMono16k16);
  std::vector<int16_t> out;
  for (int i = 0; i < 24; ++i) {  // about two seconds in 4096-frame buffers
    PcmBuffer in = sine(kStereoFloat48k, 4096, uint64_t(i) * 4096, 1000, 0.5);
    auto converted = converter.convert(in.view());
    ASSERT_TRUE(converted) << "buffer " << i;
    EXPECT_EQ(converted->format(), kMono16k16);
    // 1367 is capacity(48000, 16000, 4096), the room the converter is given.
    EXPECT_LE(converted->frameLength(), 1367u);
    const auto* samples = reinterpret_cast<const int16_t*>(converted->bytes().data());
    out.insert(out.end(), samples, samples + converted->frameLength());
  }
  // All input came out, less what the resampler still holds back (its
  // latency: some 35 ms of output).
  EXPECT_LE(out.size(), 24 * 4096 / 3 + 1u);
  // 24 × 4096 / 3 = 32768 output frames in all; the lower bound allows 700 frames, about 44 ms at
  // 16 kHz, to stay held back.
  EXPECT_GE(out.size(), 24 * 4096 / 3 - 700u);
  // Every buffer has the same format, so the first converter is kept.
  EXPECT_EQ(converter.creations(), 1u);

  // Skip the resampler's start-up; measure over the steady part.
  std::vector<double> steady(out.begin() + 1600, out.end());
  double sumSquares = 0;
  for (double v : steady)
    sumSquares += v * v;
  // Dividing by 32768 returns to full scale. Both channels carry the same sine, so their average
  // keeps the 0.5 peak, whose RMS is 0.5/√2 ≈ 0.354.
  double rms = std::sqrt(sumSquares / steady.size()) / 32768.0;
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.005);

  // Frequency from the rising zero crossings, interpolated between samples.
  std::vector<double> crossings;
  for (size_t i = 1; i < steady.size(); ++i) {
    if (steady[i - 1] < 0 && steady[i] >= 0) {
      // The crossing is placed at a/(a − b) past sample i − 1, where a < 0 ≤ b; a = −100 and b =
      // 300 give 0.25.
      crossings.push_back(i - 1 + steady[i - 1] / (steady[i - 1] - steady[i]));
    }
  }
  ASSERT_GT(crossings.size(), 100u);
  // Between the first and last crossing lie crossings − 1 periods; dividing by their span in
  // samples and multiplying by 16000 gives hertz.
  double hz = (crossings.size() - 1) * 16000.0 / (crossings.back() - crossings.front());
  EXPECT_NEAR(hz, 1000.0, 0.5);
}

TEST(BufferConverter, FlushingReleasesWhatTheResamplerHeldBack) {
  // Every pair of rates: what comes out of the buffers and the flush together
  // is the whole input at the new rate, and the flushed end still carries the
  // signal (not silence).
  struct {
    double from, to;
  } const cases[] = {{48000, 16000}, {44100, 16000}, {8000, 16000}};
  for (auto& c : cases) {
    const AudioFormat from{c.from, 2, SampleType::kFloat32};
    BufferConverter converter(kMono16k16);
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i) {
      PcmBuffer in = sine(from, 4096, uint64_t(i) * 4096, 440, 0.5);
      if (auto converted = converter.convert(in.view())) out += converted->frameLength();
    }
    auto rest = converter.flush();
    ASSERT_TRUE(rest) << c.from;
    EXPECT_EQ(rest->format(), kMono16k16);
    out += rest->frameLength();
    // The expected totals are 32768 × 16000 / rate: about 10922.7 from 48 kHz, 11888.9 from 44.1
    // kHz and 65536 from 8 kHz, each within two frames.
    EXPECT_NEAR(double(out), 8 * 4096 * c.to / c.from, 2.0) << c.from;
    const auto* v = reinterpret_cast<const int16_t*>(rest->bytes().data());
    int16_t peak = 0;
    for (uint32_t f = 0; f < rest->frameLength() / 2; ++f)
      peak = std::max<int16_t>(peak, std::abs(v[f]));
    EXPECT_GT(peak, 16000) << c.from;

    // Nothing more is held; the next buffer starts a new converter.
    EXPECT_FALSE(converter.flush());
    PcmBuffer again = sine(from, 4096, 0, 440, 0.5);
    EXPECT_TRUE(converter.convert(again.view()));
    // The convert after a flush has to make a converter again, which is the second creation.
    EXPECT_EQ(converter.creations(), 2u);
  }
  // Equal rates hold nothing back.
  BufferConverter same(kMono16k16);
  PcmBuffer in = sine({16000, 1, SampleType::kFloat32}, 100, 0, 440, 0.5);
  ASSERT_TRUE(same.convert(in.view()));
  // With the rates equal, the flushed buffer has no frames, and flush returns nothing for an empty
  // result.
  EXPECT_FALSE(same.flush());
}

TEST(BufferConverter, RoundsSamplesTo16BitsInsteadOfTruncating) {
  struct {
    float steps;  // the input in units of one 16-bit step
    int16_t out;
  } const cases[] = {{0.6f, 1},       {-0.6f, -1},   {0.4f, 0},         {100.7f, 101},
                     {-100.7f, -101}, {100.3f, 100}, {32766.6f, 32767}, {-32767.6f, -32768}};
  const AudioFormat floats{16000, 1, SampleType::kFloat32};
  PcmBuffer in(floats, std::size(cases));
  in.setFrameLength(std::size(cases));
  auto* samples = reinterpret_cast<float*>(in.bytes().data());
  for (size_t i = 0; i < std::size(cases); ++i)
    samples[i] = cases[i].steps / 32768.0f;
  BufferConverter converter(kMono16k16);
  auto out = converter.convert(in.view());
  ASSERT_TRUE(out);
  const auto* v = reinterpret_cast<const int16_t*>(out->bytes().data());
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(v[i], cases[i].out) << cases[i].steps;
}

TEST(BufferConverter, KeepsItsConverterForOneFormatAndReplacesItOnAChange) {
  BufferConverter converter(kMono16k16);
  const AudioFormat mono44k{44100, 1, SampleType::kFloat32};
  struct Step {
    AudioFormat format;
    uint64_t creations;
  } const steps[] = {
      {kStereoFloat48k, 1}, {kStereoFloat48k, 1},  // same format: same converter
      {mono44k, 2},                                // new format: replaced
      {kStereoFloat48k, 3},                        // and back again: replaced again
      {kStereoFloat48k, 3},
  };
  for (auto& step : steps) {
    PcmBuffer in = sine(step.format, 4096, 0, 440, 0.3);
    EXPECT_TRUE(converter.convert(in.view()));
    EXPECT_EQ(converter.creations(), step.creations);
  }
}

TEST(BufferConverter, GivesNothingWhenItCannotConvertOrNothingComesOut) {
  BufferConverter converter(kMono16k16);
  const AudioFormat noChannels{48000, 0, SampleType::kFloat32};
  // A format pair that cannot be converted: nothing, and a new try each time.
  EXPECT_FALSE(converter.convert(PcmView{noChannels, 4096, nullptr, 0}));
  EXPECT_FALSE(converter.convert(PcmView{noChannels, 4096, nullptr, 0}));
  // Zero channels make the converter creation fail, which leaves none, so each call tries again
  // and counts a creation.
  EXPECT_EQ(converter.creations(), 2u);

  // An empty input gives no empty output.
  PcmBuffer empty(kStereoFloat48k, 0);
  // A zero-frame input gets a one-frame buffer, but no frames come out, and an output of length 0
  // is given as nothing.
  EXPECT_FALSE(converter.convert(empty.view()));
  // Nor does the first few frames the resampler holds back.
  PcmBuffer tiny = sine(kStereoFloat48k, 2, 0, 440, 0.3);
  // Two frames at 48 kHz are about 0.67 frames at 16 kHz, and the resampler releases none of them
  // yet.
  EXPECT_FALSE(converter.convert(tiny.view()));
}

TEST(BufferConverter, AConverterWithEqualRatesPassesEveryFrame) {
  const AudioFormat from{16000, 2, SampleType::kFloat32};
  BufferConverter converter(kMono16k16);
  PcmBuffer in = sine(from, 1000, 0, 440, 0.25);
  auto out = converter.convert(in.view());
  ASSERT_TRUE(out);
  // With equal rates the capacity is 1000 × 1 + 1 = 1001, and every input frame comes out.
  EXPECT_EQ(out->frameCapacity(), 1001u);
  EXPECT_EQ(out->frameLength(), 1000u);
}

// Known samples in every sample type and byte order: 0, 0.5, -0.5, -1.
struct TypeCase {
  const char* name;
  SampleType type;
  ByteOrder order;
  // Four samples of bytesPerSample(type) bytes each, e.g. 12 bytes for kInt24 and 16 for
  // kInt24In32.
  std::vector<uint8_t> bytes;  // the four samples, as laid out in memory
};

std::vector<TypeCase> typeCases() {
  return {
      {"u8", SampleType::kUInt8, ByteOrder::kLittle, {0x80, 0xC0, 0x40, 0x00}},
      {"s16le",
       SampleType::kInt16,
       ByteOrder::kLittle,
       {0x00, 0x00, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x80}},
      {"s16be",
       SampleType::kInt16,
       ByteOrder::kBig,
       {0x00, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x80, 0x00}},
      {"s24le",
       SampleType::kInt24,
       ByteOrder::kLittle,
       {0, 0, 0, 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x80}},
      {"s24be",
       SampleType::kInt24,
       ByteOrder::kBig,
       {0, 0, 0, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {"s24_32le",
       SampleType::kInt24In32,
       ByteOrder::kLittle,
       {0, 0, 0, 0, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0x00, 0x00, 0x80, 0xFF}},
      {"s24_32be",
       SampleType::kInt24In32,
       ByteOrder::kBig,
       {0, 0, 0, 0, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}},
      {"s32le",
       SampleType::kInt32,
       ByteOrder::kLittle,
       {0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x80}},
      {"s32be",
       SampleType::kInt32,
       ByteOrder::kBig,
       {0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x80, 0, 0, 0}},
      {"float32le",
       SampleType::kFloat32,
       ByteOrder::kLittle,
       {0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0x80, 0xBF}},
      {"float32be",
       SampleType::kFloat32,
       ByteOrder::kBig,
       {0, 0, 0, 0, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0, 0xBF, 0x80, 0, 0}},
  };
}

PcmBuffer fromBytes(const AudioFormat& format, const std::vector<uint8_t>& bytes) {
  // The formats built here are mono, so this is bytes.size() / bytesPerSample, e.g. 12 / 3 = 4
  // frames for kInt24.
  uint32_t frames = static_cast<uint32_t>(bytes.size() / format.bytesPerFrame());
  PcmBuffer buffer(format, frames);
  buffer.setFrameLength(frames);
  std::memcpy(buffer.bytes().data(), bytes.data(), bytes.size());
  return buffer;
}

TEST(BufferConverter, ReadsEverySampleTypeInEitherByteOrder) {
  const AudioFormat floats{16000, 1, SampleType::kFloat32};
  for (const TypeCase& c : typeCases()) {
    BufferConverter converter(floats);
    PcmBuffer in = fromBytes({16000, 1, c.type, c.order}, c.bytes);
    auto out = converter.convert(in.view());
    ASSERT_TRUE(out) << c.name;
    ASSERT_EQ(out->frameLength(), 4u) << c.name;
    const auto* v = reinterpret_cast<const float*>(out->bytes().data());
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0, 0.5f, -0.5f, -1})) << c.name;
  }
}

TEST(BufferConverter, WritesEverySampleTypeInEitherByteOrder) {
  const float values[] = {0, 0.5f, -0.5f, -1};
  const AudioFormat floats{16000, 1, SampleType::kFloat32};
  PcmBuffer in(floats, 4);
  in.setFrameLength(4);
  std::memcpy(in.bytes().data(), values, sizeof values);
  for (const TypeCase& c : typeCases()) {
    BufferConverter converter({16000, 1, c.type, c.order});
    auto out = converter.convert(in.view());
    ASSERT_TRUE(out) << c.name;
    std::vector<uint8_t> bytes(out->bytes().size());
    std::memcpy(bytes.data(), out->bytes().data(), bytes.size());
    // The output holds capacity 4 + 1 = 5 frames, the last one zeroed by clearFrom, so only the
    // four written samples are compared.
    bytes.resize(4 * bytesPerSample(c.type));
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(BufferConverter, ClipsOutOfRangeFloatsAndMixesChannelsByAverage) {
  // Stereo in, mono 16-bit out at one rate: (L + R) / 2, clipped to the range.
  const AudioFormat stereo{16000, 2, SampleType::kFloat32};
  const float frames[] = {0.5f, -0.5f, 1.0f, 0.5f, 2.0f, 2.0f, -3.0f, -1.0f};
  PcmBuffer in(stereo, 4);
  in.setFrameLength(4);
  std::memcpy(in.bytes().data(), frames, sizeof frames);
  BufferConverter converter(kMono16k16);
  auto out = converter.convert(in.view());
  ASSERT_TRUE(out);
  const auto* v = reinterpret_cast<const int16_t*>(out->bytes().data());
  // The frames average to 0, 0.75, 2 and −2. 0.75 × 32768 = 24576, while 2 and −2 are clipped to
  // 32767 and −32768.
  EXPECT_EQ(std::vector<int16_t>(v, v + 4), (std::vector<int16_t>{0, 24576, 32767, -32768}));
}

TEST(BufferConverter, ReadsPlanarBuffersAndWritesPlanarOnes) {
  // Two planes in, at one rate; the channels are swapped nowhere.
  const AudioFormat planar{16000, 2, SampleType::kInt16, ByteOrder::kLittle, false};
  PcmBuffer in(planar, 3);
  in.setFrameLength(3);
  const int16_t left[] = {100, 200, 300}, right[] = {-100, -200, -300};
  std::memcpy(in.channelData(0), left, sizeof left);
  // This buffer's capacity is 3, so plane 1 starts 3 × 2 = 6 bytes into the data.
  std::memcpy(in.channelData(1), right, sizeof right);

  const AudioFormat interleaved{16000, 2, SampleType::kInt16};
  BufferConverter toInterleaved(interleaved);
  auto out = toInterleaved.convert(in.view());
  ASSERT_TRUE(out);
  const auto* v = reinterpret_cast<const int16_t*>(out->bytes().data());
  EXPECT_EQ(std::vector<int16_t>(v, v + 6),
            (std::vector<int16_t>{100, -100, 200, -200, 300, -300}));

  BufferConverter toPlanar(planar);
  // The interleaved output has capacity 4 and length 3, and its view carries the frame length that
  // the conversion back reads.
  auto back = toPlanar.convert(out->view());
  ASSERT_TRUE(back);
  // The planar result has capacity 3 + 1 = 4, so its second plane starts at byte 8, not 6;
  // channelData applies that spacing.
  const auto* p0 = reinterpret_cast<const int16_t*>(back->channelData(0));
  const auto* p1 = reinterpret_cast<const int16_t*>(back->channelData(1));
  EXPECT_EQ(std::vector<int16_t>(p0, p0 + 3), (std::vector<int16_t>{100, 200, 300}));
  EXPECT_EQ(std::vector<int16_t>(p1, p1 + 3), (std::vector<int16_t>{-100, -200, -300}));
}

}  // namespace
}  // namespace pelko::transcription
