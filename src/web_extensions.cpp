/*
 * Finds the folders of the modules pelko loads at run time by trying candidates in order and
 * returning the first that holds the module's file as a regular file. The running program's path
 * comes from /proc/self/exe; when that cannot be read the path is empty, and only the installed
 * folder is tried.
 */
#include "src/web_extensions.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "pelko/config.h"

namespace pelko {

namespace fs = std::filesystem;

namespace {

std::string running_program() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.string();
}

}  // namespace

result::Result<std::string> module_folder(const ProgramModule& module,
                                          std::string_view program_path,
                                          std::string_view installed_from_program,
                                          std::string_view installed) {
  std::vector<fs::path> candidates;
  const fs::path program(program_path);
  // Program-based candidates are added only for an absolute path. For example, /opt/p/bin/pelko
  // with ../lib/pelko/x.d gives /opt/p/lib/pelko/x.d after lexically_normal.
  if (program.is_absolute() && program.has_parent_path()) {
    candidates.push_back(program.parent_path() / module.build_folder);
    candidates.push_back((program.parent_path() / installed_from_program).lexically_normal());
  }
  candidates.emplace_back(installed);
  std::string tried;
  for (const fs::path& folder : candidates) {
    std::error_code error;
    // A directory of the file's name does not count, and a stat error counts as absent; each
    // folder tried is added to the error text.
    if (fs::is_regular_file(folder / module.file, error)) return folder.string();
    tried += (tried.empty() ? "" : ", ") + folder.string();
  }
  return result::Error{std::string(module.description) + " " + std::string(module.file) +
                       " is in none of " + tried};
}

result::Result<std::string> web_extensions_directory(std::string_view program_path,
                                                     std::string_view installed_from_program,
                                                     std::string_view installed) {
  return module_folder(kNavigationExtensionModule, program_path, installed_from_program,
                       installed);
}

result::Result<std::string> web_extensions_directory() {
  return web_extensions_directory(running_program(), config::kWebExtensionsFromProgram,
                                  config::kWebExtensionsDir);
}

result::Result<std::string> transcription_module_path() {
  auto folder = module_folder(kTranscriptionModuleFile, running_program(),
                              config::kModulesFromProgram, config::kModulesDir);
  // The folder error passes through unchanged.
  if (!folder) return folder;
  return (fs::path(*folder) / kTranscriptionModule).string();
}

}  // namespace pelko
