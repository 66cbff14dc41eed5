// Archives of speech models made by the tests, in memory (libarchive).
#pragma once

#include <string>
#include <vector>

namespace pelko::transcription::testing {

struct ArchiveEntry {
  enum class Type { kFile, kFolder, kSymlink, kHardlink };
  std::string path;
  std::string content;  // file contents, or the link's target
  Type type = Type::kFile;
};

enum class ArchiveFormat { kZip, kTarGz };

std::string makeArchive(const std::vector<ArchiveEntry>& entries,
                        ArchiveFormat format = ArchiveFormat::kZip);

// The files of a small Vosk model (made-up contents) under `top`/ ("" for
// none).
std::vector<ArchiveEntry> voskModelFiles(const std::string& top);

std::string sha256Hex(const std::string& bytes);

}  // namespace pelko::transcription::testing
