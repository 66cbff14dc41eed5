// BufferConverter turns each PCM buffer a source delivers into a new buffer in
// the one format a lane's speech analyzer wants. It keeps one FormatConverter
// from buffer to buffer and replaces it only when the incoming format changes.
//
//   BufferConverter converter(analyzerFormat);
//   if (auto out = converter.convert(view)) queue.put(std::move(*out));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "PelkoTranscription/audio_format.h"
#include "PelkoTranscription/format_converter.h"

namespace pelko::transcription {

class BufferConverter {
 public:
  explicit BufferConverter(AudioFormat to);

  // The input converted to the target format, or nothing: no converter for
  // this format pair, no output buffer, a conversion error, or no frames out.
  // Not thread-safe: one caller at a time (the lane's buffer callback).
  std::optional<PcmBuffer> convert(const PcmView& buffer);

  // At the end of the input: the audio the converter still holds back, in
  // the target format, or nothing when it holds none. The next buffer after
  // it starts a new converter.
  std::optional<PcmBuffer> flush();

  // Output frames to make room for: target rate / input rate * input frames,
  // rounded up, plus one. Nothing when that is not a finite 32-bit count.
  static std::optional<uint32_t> capacity(double inputRate, double targetRate,
                                          uint32_t inputFrames);

  const AudioFormat& target() const { return target_; }
  // How many times a converter has been made (or tried to be): a new number
  // after a buffer means the converter was replaced.
  uint64_t creations() const { return created_; }

 private:
  std::unique_ptr<FormatConverter> converter_;
  AudioFormat target_;
  uint64_t created_ = 0;
};

}  // namespace pelko::transcription
