// Converts PCM audio from one fixed format to another: sample type and byte
// order, channel count (mixing) and sample rate (libsoxr). It is stateful, as
// a resampler must be: audio it holds back from one run comes out in the next.
#pragma once

#include <memory>
#include <vector>

#include "PelkoTranscription/audio_format.h"

struct soxr;

namespace pelko::transcription {

class FormatConverter {
 public:
  // A converter between the two formats, or null when either format cannot
  // be converted (no channels, a rate that is not positive) or the resampler
  // cannot be made.
  static std::unique_ptr<FormatConverter> create(const AudioFormat& from, const AudioFormat& to);
  ~FormatConverter();
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  const AudioFormat& inputFormat() const { return from_; }
  const AudioFormat& outputFormat() const { return to_; }

  // Converts the frames of `input` (which must be in inputFormat) into
  // `output` (in outputFormat), writing at most its capacity and setting its
  // frame length. Returns false on an error; the converter stays usable.
  bool convert(const PcmView& input, PcmBuffer& output);

  // Output frames the resampler still holds back (0 without one).
  uint32_t heldFrames() const;
  // Ends the input: writes the frames the resampler holds back into `output`
  // (at most its capacity) and sets its frame length. The converter takes no
  // input afterwards. Returns false on an error.
  bool flush(PcmBuffer& output);

 private:
  FormatConverter(const AudioFormat& from, const AudioFormat& to);

  AudioFormat from_;
  AudioFormat to_;
  // For each output channel, the input channels averaged into it, and the
  // weight of each.
  std::vector<std::vector<uint32_t>> sources_;
  std::vector<float> weights_;
  // Formats with a mixing and an encoding loop that take several samples at
  // a time (see format_converter.cpp); the frames they leave take the
  // general loop.
  enum class FastMix { kNone, kFloat, kInt16 };
  FastMix fastMix_ = FastMix::kNone;
  bool fastEncode_ = false;
  // For each frame, the output channels' samples; writes `frames` frames.
  void encodeInto(PcmBuffer& output, const float* samples, size_t frames) const;

  soxr* resampler_ = nullptr;     // null when the rates are equal
  bool ended_ = false;            // flushed: no more input
  std::vector<float> mixed_;      // interleaved, output channel count; grows only
  std::vector<float> resampled_;  // interleaved, output channel count
};

}  // namespace pelko::transcription
