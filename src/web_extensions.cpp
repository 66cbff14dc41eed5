#include "src/web_extensions.h"

#include <filesystem>
#include <system_error>
#include <vector>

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
                                                     std::string_view installed_from_program,
                                                     std::string_view installed) {
  std::vector<fs::path> candidates;
  const fs::path program(program_path);
  if (program.is_absolute() && program.has_parent_path()) {
    candidates.push_back(program.parent_path() / "web-extensions");
    candidates.push_back((program.parent_path() / installed_from_program).lexically_normal());
  }
  candidates.emplace_back(installed);
  std::string tried;
  for (const fs::path& folder : candidates) {
    if (holds_module(folder)) return folder.string();
    tried += (tried.empty() ? "" : ", ") + folder.string();
  }
  return result::Error{"the navigation extension " + std::string(kNavigationExtension) +
                       " is in none of " + tried};
}

result::Result<std::string> web_extensions_directory() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return web_extensions_directory(error ? std::string() : program.string(),
                                  config::kWebExtensionsFromProgram, config::kWebExtensionsDir);
}

}  // namespace pelko
