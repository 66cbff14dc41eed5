/*
 * Holds the fixed model catalogue and answers three questions about it: which entry serves a
 * locale, which folder its model lives in, and whether a folder holds a whole model. The folder
 * comes from the entry's system folder or from the user's data folder. Completeness is judged by
 * the engine's own files.
 */
#include "PelkoTranscription/model_catalogue.h"

#include "PelkoTranscription/pocketsphinx_engine.h"
#include "lib/xdg/data_home.h"
#include "pelko/model_catalogue.h"

namespace pelko::transcription {

const std::vector<ModelEntry>& modelCatalogue() {
  // Built once, on the first call, and the same vector is returned every time, so the pointers
  // that findModel hands out stay valid until the program ends.
  static const std::vector<ModelEntry> catalogue{
      {"ja-JP", EngineKind::kVosk, std::string(config::kJaModelUrl),
       std::string(config::kJaModelSha256), config::kJaModelSize, ""},
      {"en-US", EngineKind::kPocketSphinx, "", "", 0,
       std::string(config::kPocketSphinxModelDirectory)},
  };
  return catalogue;
}

const ModelEntry* findModel(std::string_view locale) {
  for (const auto& entry : modelCatalogue())
    if (entry.locale == locale) return &entry;
  return nullptr;
}

std::optional<std::filesystem::path> modelDirectory(const ModelEntry& entry) {
  // A system folder wins; only an entry without one gets a folder under the user's data home.
  if (!entry.systemDirectory.empty()) return std::filesystem::path(entry.systemDirectory);
  auto data = xdg::data_home();
  if (!data) return std::nullopt;
  return std::filesystem::path(*data) / "pelko" / "models" / entry.locale;
}

bool isModelComplete(EngineKind engine, const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable file count as absent instead of
  // throwing.
  auto file = [&](const char* name) { return std::filesystem::is_regular_file(dir / name, error); };
  switch (engine) {
    case EngineKind::kPocketSphinx:
      return PocketSphinxEngine::isModelInstalled(dir.string());
    case EngineKind::kVosk:
      // An acoustic model, its feature settings, and a decoding graph
      // (whole, or in the two parts of the small models).
      return file("am/final.mdl") && file("conf/model.conf") && file("conf/mfcc.conf") &&
             (file("graph/HCLG.fst") || (file("graph/HCLr.fst") && file("graph/Gr.fst")));
  }
  return false;
}

}  // namespace pelko::transcription
