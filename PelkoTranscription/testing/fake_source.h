// A scripted AudioSource. The test keeps the Control, the lane owns the
// source; the test delivers buffers and losses through the Control.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "PelkoTranscription/audio_source.h"

namespace pelko::transcription::testing {

class FakeSource final : public AudioSource {
 public:
  struct Control {
    // Script.
    std::optional<SourceError> startError;

    // Delivers `buffer` to the started source's callback, on this thread, one
    // call at a time; false (nothing delivered) when not capturing.
    bool deliver(const PcmView& buffer);
    // The source reports that capture broke down.
    void lose();

    int starts() const;
    int stops() const;
    bool isCapturing() const;
    bool exists() const;  // the source object has not been destroyed
    // The callback the source was started with, kept past stop (to model a
    // buffer that arrives late).
    OnBuffer lastCallback() const;

   private:
    friend class FakeSource;
    mutable std::mutex mutex;
    std::recursive_mutex delivering;  // one delivery at a time, and stop waits for it
    OnBuffer onBuffer;
    OnBuffer last;
    OnLost onLost;
    int startCount = 0;
    int stopCount = 0;
    bool alive = false;
  };

  FakeSource(std::shared_ptr<Control> control, OnLost onLost);
  ~FakeSource() override;

  std::optional<SourceError> start(OnBuffer onBuffer) override;
  void stop() override;

 private:
  std::shared_ptr<Control> control_;
};

}  // namespace pelko::transcription::testing
