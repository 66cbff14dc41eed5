// PCM audio formats and buffers as the module moves them around.
//
// Audio arrives from the sources as a PcmView (a view of memory that belongs
// to the source and is valid only during its callback) and leaves the
// converter as a PcmBuffer (memory of its own, kept as long as needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace pelko::transcription {

// Every linear sample type an audio server delivers. Integers are signed
// except kUInt8 (offset binary, 128 is silence). kInt24 is packed into three
// bytes; kInt24In32 sits in the low 24 bits of a 32-bit word.
enum class SampleType { kUInt8, kInt16, kInt24, kInt24In32, kInt32, kFloat32 };

enum class ByteOrder { kLittle, kBig };

// Bytes one sample of the type takes in memory.
size_t bytesPerSample(SampleType type);

struct AudioFormat {
  double sampleRate = 0;  // frames per second
  uint32_t channels = 0;
  SampleType sampleType = SampleType::kFloat32;
  ByteOrder byteOrder = ByteOrder::kLittle;
  bool interleaved = true;  // false: one plane per channel

  // Two formats are equal when every field is. The byte order of a one-byte
  // sample type means nothing and is not compared.
  bool operator==(const AudioFormat& other) const;

  size_t bytesPerFrame() const { return bytesPerSample(sampleType) * channels; }
  // A format the converter can read or write: a positive, finite rate and at
  // least one channel.
  bool isValid() const;
};

// A read-only view of PCM frames in memory owned by someone else.
// Interleaved: `data` holds frameLength frames one after another.
// Planar: channel c starts at data + c * planeStride bytes and holds
// frameLength samples.
struct PcmView {
  AudioFormat format;
  uint32_t frameLength = 0;
  const std::byte* data = nullptr;
  size_t planeStride = 0;  // bytes between planes; planar formats only

  // The view is well-formed: its memory covers frameLength frames of format.
  const std::byte* channelData(uint32_t channel) const;
};

// A PCM buffer that owns its memory: a format, a frame capacity fixed at
// creation and a frame length (the valid frames, at most the capacity).
class PcmBuffer {
 public:
  // Zeroed.
  PcmBuffer(AudioFormat format, uint32_t frameCapacity);
  // Not zeroed, for a writer that fills the frames it writes and then calls
  // clearFrom: its bytes are indeterminate until written.
  static PcmBuffer unfilled(AudioFormat format, uint32_t frameCapacity);
  // Zeroes the frames from `frame` (in every plane) to the capacity.
  void clearFrom(uint32_t frame);

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return capacity_; }
  uint32_t frameLength() const { return length_; }
  void setFrameLength(uint32_t frames);  // clamped to the capacity

  // For planar formats each channel is a plane of frameCapacity samples.
  std::byte* channelData(uint32_t channel);
  const std::byte* channelData(uint32_t channel) const;
  std::span<const std::byte> bytes() const { return data_; }
  std::span<std::byte> bytes() { return data_; }

  PcmView view() const;

 private:
  AudioFormat format_;
  uint32_t capacity_;
  // Leaves what it allocates uninitialized (std::allocator would zero it).
  template <typename T>
  struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  struct Unfilled {};
  PcmBuffer(AudioFormat format, uint32_t frameCapacity, Unfilled);

  uint32_t length_ = 0;
  std::vector<std::byte, UnfilledAllocator<std::byte>> data_;
};

}  // namespace pelko::transcription
