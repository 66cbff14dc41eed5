#include "src/web_extensions.h"

#include <filesystem>
#include <system_error>

#include "pelko/config.h"

namespace pelko {

namespace fs = std::filesystem;

namespace {

bool holds_module(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / kNavigationExtension, error);
}

}  // namespace

result::Result<std::string> web_extensions_directory(std::string_view program_path,
                                                     std::string_view installed) {
  fs::path beside = fs::path(program_path).parent_path() / "web-extensions";
  if (!program_path.empty() && holds_module(beside)) return beside.string();
  if (holds_module(fs::path(installed))) return std::string(installed);
  return result::Error{"the navigation extension " + std::string(kNavigationExtension) +
                       " is neither in " + beside.string() + " nor in " + std::string(installed)};
}

result::Result<std::string> web_extensions_directory() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return web_extensions_directory(error ? std::string() : program.string(),
                                  config::kWebExtensionsDir);
}

}  // namespace pelko
