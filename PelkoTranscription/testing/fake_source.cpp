/*
 * Audio source whose state lives in a Control that the test shares with it. Construction registers
 * the loss callback, start and stop install and clear the buffer callback, and the test pushes
 * buffers and losses through the Control. Two locks cooperate: `mutex` guards the fields, while
 * `delivering` is held for a whole delivery. Stop and destruction therefore wait for a callback in
 * progress, and every path takes `delivering` before `mutex`.
 */
#include "PelkoTranscription/testing/fake_source.h"

namespace pelko::transcription::testing {

FakeSource::FakeSource(std::shared_ptr<Control> control, OnLost onLost)
    : control_(std::move(control)) {
  std::lock_guard lock(control_->mutex);
  control_->onLost = std::move(onLost);
  control_->alive = true;
}

FakeSource::~FakeSource() {
  std::lock_guard delivering(control_->delivering);
  std::lock_guard lock(control_->mutex);
  control_->onBuffer = nullptr;
  control_->alive = false;
}

std::optional<SourceError> FakeSource::start(OnBuffer onBuffer) {
  std::lock_guard lock(control_->mutex);
  ++control_->startCount;
  // A scripted start error is still counted but installs no callback, so deliver returns false.
  if (control_->startError) return control_->startError;
  control_->onBuffer = onBuffer;
  control_->last = std::move(onBuffer);
  return std::nullopt;
}

void FakeSource::stop() {
  // Waits for a delivery in progress, so no callback follows the stop.
  std::lock_guard delivering(control_->delivering);
  std::lock_guard lock(control_->mutex);
  ++control_->stopCount;
  control_->onBuffer = nullptr;
}

bool FakeSource::Control::deliver(const PcmView& buffer) {
  std::lock_guard one(delivering);
  OnBuffer callback;
  {
    std::lock_guard lock(mutex);
    // Copied under `mutex` and called outside it, so the callback may query the Control.
    // `delivering` stays held; being recursive, it lets a callback that stops or destroys the
    // source on this thread go on without deadlock.
    callback = onBuffer;
  }
  if (!callback) return false;
  callback(buffer);
  return true;
}

void FakeSource::Control::lose() {
  OnLost callback;
  {
    std::lock_guard lock(mutex);
    // Called outside the lock, so the loss callback may stop or destroy the source, which take
    // `mutex`.
    callback = onLost;
  }
  if (callback) callback();
}

int FakeSource::Control::starts() const {
  std::lock_guard lock(mutex);
  return startCount;
}
int FakeSource::Control::stops() const {
  std::lock_guard lock(mutex);
  return stopCount;
}
bool FakeSource::Control::isCapturing() const {
  std::lock_guard lock(mutex);
  return static_cast<bool>(onBuffer);
}
bool FakeSource::Control::exists() const {
  std::lock_guard lock(mutex);
  return alive;
}
OnBuffer FakeSource::Control::lastCallback() const {
  std::lock_guard lock(mutex);
  return last;
}

}  // namespace pelko::transcription::testing
