/*
 * Computes sample sizes, format equality and validity, and lays out PCM memory for both
 * interleaved and planar formats. A PcmBuffer owns one byte vector of capacity × bytesPerFrame
 * bytes. In planar formats its channels are consecutive planes of capacity samples each, and
 * view() passes that plane size as the stride, so a PcmView addresses the same layout. The
 * unfilled path skips zeroing: a writer fills its frames, sets the length, then zeroes the
 * remainder with clearFrom.
 */
#include "PelkoTranscription/audio_format.h"

#include <algorithm>
#include <cmath>

namespace pelko::transcription {

size_t bytesPerSample(SampleType type) {
  switch (type) {
    case SampleType::kUInt8:
      return 1;
    case SampleType::kInt16:
      return 2;
    case SampleType::kInt24:
      return 3;
    case SampleType::kInt24In32:
    case SampleType::kInt32:
    case SampleType::kFloat32:
      return 4;
  }
  // Reached only for a value outside the listed enumerators, which is then sized as four bytes.
  return 4;
}

bool AudioFormat::operator==(const AudioFormat& other) const {
  // A one-byte type has no byte order, so two kUInt8 formats that differ only in byteOrder compare
  // equal.
  bool orderMatters = bytesPerSample(sampleType) > 1;
  return sampleRate == other.sampleRate && channels == other.channels &&
         sampleType == other.sampleType && interleaved == other.interleaved &&
         (!orderMatters || byteOrder == other.byteOrder);
}

bool AudioFormat::isValid() const {
  // isfinite rejects NaN and both infinities.
  return std::isfinite(sampleRate) && sampleRate > 0 && channels > 0;
}

const std::byte* PcmView::channelData(uint32_t channel) const {
  // Interleaved: channel c starts c samples into the first frame, and its later samples lie
  // bytesPerFrame apart.
  if (format.interleaved) return data + channel * bytesPerSample(format.sampleType);
  return data + channel * planeStride;
}

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity, Unfilled)
    : format_(format),
      capacity_(frameCapacity),
      data_(static_cast<size_t>(frameCapacity) * format.bytesPerFrame()) {}

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity)
    : PcmBuffer(format, frameCapacity, Unfilled{}) {
  std::fill(data_.begin(), data_.end(), std::byte{0});
}

PcmBuffer PcmBuffer::unfilled(AudioFormat format, uint32_t frameCapacity) {
  return PcmBuffer(format, frameCapacity, Unfilled{});
}

void PcmBuffer::clearFrom(uint32_t frame) {
  // At or past the capacity there is nothing left to zero.
  if (frame >= capacity_) return;
  const size_t sample = bytesPerSample(format_.sampleType);
  if (format_.interleaved) {
    // Byte offset of the first frame to clear: stereo int16 from frame 10 starts at byte 40.
    std::fill(data_.begin() + static_cast<ptrdiff_t>(frame * format_.bytesPerFrame()), data_.end(),
              std::byte{0});
    return;
  }
  for (uint32_t c = 0; c < format_.channels; ++c) {
    std::byte* plane = channelData(c);
    // Each plane spans capacity samples, so the zeroing runs from `frame` to the end of that
    // plane.
    std::fill(plane + frame * sample, plane + capacity_ * sample, std::byte{0});
  }
}

void PcmBuffer::setFrameLength(uint32_t frames) {
  // For example, 5000 frames on a 4096-frame buffer gives a length of 4096.
  length_ = std::min(frames, capacity_);
}

std::byte* PcmBuffer::channelData(uint32_t channel) {
  size_t sample = bytesPerSample(format_.sampleType);
  if (format_.interleaved) return data_.data() + channel * sample;
  return data_.data() + static_cast<size_t>(channel) * capacity_ * sample;
}

const std::byte* PcmBuffer::channelData(uint32_t channel) const {
  return const_cast<PcmBuffer*>(this)->channelData(channel);
}

PcmView PcmBuffer::view() const {
  // The stride comes from the capacity, not from length_, to match how channelData spaces the
  // planes.
  return PcmView{format_, length_, data_.data(),
                 static_cast<size_t>(capacity_) * bytesPerSample(format_.sampleType)};
}

}  // namespace pelko::transcription
