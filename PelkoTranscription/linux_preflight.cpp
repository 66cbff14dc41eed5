/*
 * Runs the Linux preflight in a fixed order: microphone permission, engine, catalogue entry, then
 * the model on disk. It returns a refusal reason, or nothing when the session may record. A
 * missing model is installed during the check, and downloading progress is sent through the
 * emitter. systemMicrophonePermission uses the Flatpak portal's permission when the sandbox marker
 * file exists, and otherwise one that is always authorized.
 */
#include "PelkoTranscription/linux_preflight.h"

#include <filesystem>

namespace pelko::transcription {
namespace {

constexpr const char* kMicrophoneDenied = "microphone_denied";
constexpr const char* kSpeechUnavailable = "speech_unavailable";

class Authorized final : public MicrophonePermission {
 public:
  Status status() override { return Status::kAuthorized; }
  bool request() override { return true; }
};

}  // namespace

std::shared_ptr<MicrophonePermission> systemMicrophonePermission() {
  std::error_code error;
  // The error code keeps exists() from throwing; if the check fails, it counts as not being in a
  // sandbox.
  if (std::filesystem::exists("/.flatpak-info", error)) return flatpakMicrophonePermission();
  return std::make_shared<Authorized>();
}

std::optional<std::string> LinuxPreflight::check(const Emitter& emitter, std::stop_token stop) {
  using Status = MicrophonePermission::Status;
  // Only an undecided status asks the user. A refusal ends the check before the engine is checked
  // or anything is downloaded.
  switch (parts_.permission->status()) {
    case Status::kAuthorized:
      break;
    case Status::kNotDetermined:
      if (!parts_.permission->request()) return kMicrophoneDenied;
      break;
    case Status::kDenied:
    case Status::kRestricted:
      return kMicrophoneDenied;
  }
  if (!parts_.engineAvailable || !parts_.engineAvailable()) return kSpeechUnavailable;
  if (!parts_.model) return kSpeechUnavailable;
  const ModelEntry& model = *parts_.model;

  // The installation request: none when the model is complete; asking fails
  // when there is no place for it or nowhere to get it from.
  auto directory = parts_.modelDirectory(model);
  if (directory && isModelComplete(model.engine, *directory)) return std::nullopt;
  if (!directory || model.url.empty())
    return stop.stop_requested() ? std::nullopt : std::optional<std::string>(kSpeechUnavailable);

  // A 0.0 progress goes out before the installer runs; the installer's callback then sends each
  // later fraction the same way.
  emitter.send(Message::state(SessionState::kDownloading, 0.0));
  InstallOutcome outcome = parts_.installer.install(
      model, *directory,
      [&emitter](double fraction) {
        emitter.send(Message::state(SessionState::kDownloading, fraction));
      },
      stop);
  if (outcome.kind == InstallOutcome::Kind::kInstalled) return std::nullopt;
  // A failed install after a stop counts as the stop itself: no reason.
  if (stop.stop_requested()) return std::nullopt;
  return kSpeechUnavailable;
}

}  // namespace pelko::transcription
