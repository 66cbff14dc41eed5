// The preflight on Linux: the microphone permission (the desktop portal's
// device access inside a Flatpak sandbox; elsewhere always authorized), the
// locale's speech engine, its catalogue entry, and its model, installed with
// "downloading" messages when missing.
//
//   auto preflight = std::make_shared<LinuxPreflight>(PreflightParts{...});
//   std::optional<std::string> reason = preflight->check(emitter, stop);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "PelkoTranscription/model_catalogue.h"
#include "PelkoTranscription/model_installer.h"
#include "PelkoTranscription/preflight.h"

namespace pelko::transcription {

class MicrophonePermission {
 public:
  enum class Status { kNotDetermined, kRestricted, kDenied, kAuthorized };
  virtual ~MicrophonePermission() = default;
  virtual Status status() = 0;
  // Asks the user and waits for the answer; true when access was granted.
  virtual bool request() = 0;
};

// This system's permission: inside a Flatpak sandbox the portal's, else
// always authorized.
std::shared_ptr<MicrophonePermission> systemMicrophonePermission();
// The portal's, asked at most once per run.
std::shared_ptr<MicrophonePermission> flatpakMicrophonePermission();

struct PreflightParts {
  std::shared_ptr<MicrophonePermission> permission;
  // Whether the locale's engine can run here (its library loads).
  std::function<bool()> engineAvailable;
  // The locale's catalogue entry; none when the locale is not supported.
  std::optional<ModelEntry> model;
  std::function<std::optional<std::filesystem::path>(const ModelEntry&)> modelDirectory =
      transcription::modelDirectory;
  ModelInstaller installer;
};

class LinuxPreflight final : public Preflight {
 public:
  explicit LinuxPreflight(PreflightParts parts) : parts_(std::move(parts)) {}
  std::optional<std::string> check(const Emitter& emitter, std::stop_token stop) override;

 private:
  PreflightParts parts_;
};

}  // namespace pelko::transcription
