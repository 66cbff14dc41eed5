// Downloads a speech model's archive and installs it, all or nothing.
//
//   ModelInstaller installer;
//   auto outcome = installer.install(entry, destination, [](double fraction) {...}, stop);
//
// The archive is fetched with libcurl (https; plain http only from a
// loopback address) into a temporary file beside the destination, checked
// against the entry's SHA-256 and size when they are recorded, unpacked with
// libarchive into a temporary folder beside the destination (regular files
// and folders only, no absolute paths, no ".." components, a cap on the
// unpacked size, the archive's single top-level folder stripped), checked by
// the model's own files, and moved into place with one rename. Whatever
// fails, or a stop, leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "PelkoTranscription/model_catalogue.h"

namespace pelko::transcription {

struct InstallOutcome {
  enum class Kind { kInstalled, kStopped, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;  // what failed, for diagnostics and tests
};

class ModelInstaller {
 public:
  struct Limits {
    uint64_t maxDownload = uint64_t(2) << 30;  // bytes of archive, when no size is recorded
    uint64_t maxUnpacked = uint64_t(4) << 30;  // bytes of files out of the archive
    long connectSeconds = 30;
    long stallSeconds = 60;  // a transfer that moves nothing this long fails
  };
  ModelInstaller() = default;
  explicit ModelInstaller(Limits limits) : limits_(limits) {}

  // Installs `entry`'s model at `destination`. `onProgress` is called on
  // this thread with the completed fraction (0 to 1) each time it changes.
  // `stop` aborts the transfer.
  InstallOutcome install(const ModelEntry& entry, const std::filesystem::path& destination,
                         const std::function<void(double)>& onProgress, std::stop_token stop) const;

  // Whether `url` may be fetched: https, or http to a loopback address.
  static bool isAllowedUrl(const std::string& url);

 private:
  Limits limits_;
};

}  // namespace pelko::transcription
