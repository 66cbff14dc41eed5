// The speech models pelko knows, fixed when it is built: for each locale its
// engine, where its archive is downloaded from, the archive's SHA-256 and
// size, and where the model is installed.
//
//   const ModelEntry* entry = findModel(kTranscriptionLocale);   // or none
//   auto dir = modelDirectory(*entry);   // $XDG_DATA_HOME/pelko/models/<locale>
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::transcription {

enum class EngineKind { kPocketSphinx, kVosk };

struct ModelEntry {
  std::string locale;
  EngineKind engine = EngineKind::kVosk;
  // The archive (https; plain http only to a loopback address). Empty for a
  // model installed with the system (`systemDirectory`).
  std::string url;
  std::string sha256;  // lowercase hex; empty when not recorded
  uint64_t size = 0;   // bytes of the archive; 0 when not recorded
  std::string systemDirectory;
};

// The catalogue of this build.
const std::vector<ModelEntry>& modelCatalogue();
const ModelEntry* findModel(std::string_view locale);

// Where `entry`'s model is: its system folder, or pelko/models/<locale> in
// the user's data folder (nothing when there is no usable data folder).
std::optional<std::filesystem::path> modelDirectory(const ModelEntry& entry);

// Whether `dir` holds a complete model for `engine`, judged by the model's
// own files.
bool isModelComplete(EngineKind engine, const std::filesystem::path& dir);

}  // namespace pelko::transcription
