#include "PelkoTranscription/buffer_converter.h"

#include <cmath>
#include <limits>
#include <new>

namespace pelko::transcription {

BufferConverter::BufferConverter(AudioFormat to) : target_(to) {}

std::optional<uint32_t> BufferConverter::capacity(double inputRate, double targetRate,
                                                  uint32_t inputFrames) {
  double frames = std::ceil(targetRate / inputRate * static_cast<double>(inputFrames)) + 1.0;
  if (!std::isfinite(frames) || frames < 1.0 ||
      frames > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(frames);
}

std::optional<PcmBuffer> BufferConverter::convert(const PcmView& buffer) {
  if (!converter_ || !(converter_->inputFormat() == buffer.format)) {
    // The old converter and whatever audio it held back go; a failed creation
    // leaves none, and the next buffer tries again.
    converter_ = FormatConverter::create(buffer.format, target_);
    ++created_;
  }
  if (!converter_) return std::nullopt;

  auto frames = capacity(buffer.format.sampleRate, target_.sampleRate, buffer.frameLength);
  if (!frames) return std::nullopt;
  // The converter writes the frames it produces; only what is left after
  // them is zeroed.
  std::optional<PcmBuffer> output;
  try {
    output.emplace(PcmBuffer::unfilled(target_, *frames));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!converter_->convert(buffer, *output)) return std::nullopt;
  if (output->frameLength() == 0) return std::nullopt;
  output->clearFrom(output->frameLength());
  return output;
}

std::optional<PcmBuffer> BufferConverter::flush() {
  std::unique_ptr<FormatConverter> ending = std::move(converter_);
  if (!ending) return std::nullopt;
  // Room for what is held back; the margin covers the rounding of the
  // resampler's own count.
  uint64_t frames = uint64_t{ending->heldFrames()} + 64;
  std::optional<PcmBuffer> output;
  try {
    output.emplace(target_, static_cast<uint32_t>(frames));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!ending->flush(*output) || output->frameLength() == 0) return std::nullopt;
  return output;
}

}  // namespace pelko::transcription
