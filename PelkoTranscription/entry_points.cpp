#include "PelkoTranscription/entry_points.h"

#include <mutex>

#include "PelkoTranscription/include/pelko_transcription.h"
#include "PelkoTranscription/session.h"

namespace pelko::transcription {
namespace {

// Module-wide state, made on first use and never destroyed, so that a
// session still ending while the process exits finds it intact.
struct Module {
  std::mutex currentLock;
  std::shared_ptr<Session> current;  // guarded by currentLock
  uint64_t currentNumber = 0;        // guarded by currentLock; counts sessions made

  std::mutex platformLock;
  std::shared_ptr<const Platform> platform;  // guarded by platformLock
};

Module& module() {
  static Module* const instance = new Module();
  return *instance;
}

std::shared_ptr<const Platform> platform() {
  Module& m = module();
  std::lock_guard lock(m.platformLock);
  if (!m.platform) m.platform = std::make_shared<const Platform>(linuxPlatform());
  return m.platform;
}

bool isSupported(const Platform& platform) {
  return !platform.isSupported || platform.isSupported();
}

}  // namespace

void useEntryPointPlatform(std::shared_ptr<const Platform> platform) {
  Module& m = module();
  std::lock_guard lock(m.platformLock);
  m.platform = std::move(platform);
}

}  // namespace pelko::transcription

using pelko::transcription::Emitter;
using pelko::transcription::Message;
using pelko::transcription::Session;

extern "C" void pelko_transcription_start(pelko_transcription_emit_fn emit, uint64_t session) {
  auto& m = pelko::transcription::module();
  Emitter emitter{emit, session};
  auto platform = pelko::transcription::platform();
  if (!pelko::transcription::isSupported(*platform)) {
    emitter.send(Message::refused("os_too_old"));
    return;
  }

  std::lock_guard lock(m.currentLock);
  if (m.current) {
    // Sent under the lock, with the refused start's own session number.
    emitter.send(Message::refused("already_running"));
    return;
  }
  // The end handler clears `current` only while it still holds its own
  // session.
  const uint64_t number = ++m.currentNumber;
  auto created = std::make_shared<Session>(
      emitter,
      [&m, number] {
        std::lock_guard endLock(m.currentLock);
        if (m.currentNumber == number) m.current.reset();
      },
      *platform);
  m.current = created;
  if (!created->start()) {
    // No task to run the session: it ends here, and frees the slot.
    m.current.reset();
    emitter.send(Message::state(pelko::transcription::SessionState::kStopped));
  }
}

extern "C" void pelko_transcription_stop(void) {
  auto& m = pelko::transcription::module();
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(m.currentLock);
    session = m.current;
  }
  if (!session || !pelko::transcription::isSupported(*pelko::transcription::platform())) return;
  session->stop();
}
