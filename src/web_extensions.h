// Where the modules pelko loads at run time are: its web-process extension
// (src/web_extension/), the folder WebKit loads it from, handed to the
// framework at start-up; and its transcription module (PelkoTranscription/),
// loaded on the first transcription session.
#pragma once

#include <string>
#include <string_view>

#include "lib/result/result.h"

namespace pelko {

// The file name of the extension's module.
inline constexpr std::string_view kNavigationExtension = "libpelko-navigation.so";
// The file name of the transcription module.
inline constexpr std::string_view kTranscriptionModule = "libpelko-transcription.so";

// One module the program loads: its file, what it is called in messages, and
// where it is looked for (see module_folder).
struct ProgramModule {
  std::string_view file;
  std::string_view description;      // "the navigation extension"
  std::string_view build_folder;     // beside the program in the build tree
};
inline constexpr ProgramModule kNavigationExtensionModule{
    kNavigationExtension, "the navigation extension", "web-extensions"};
inline constexpr ProgramModule kTranscriptionModuleFile{
    kTranscriptionModule, "the transcription module", "modules"};

// The folder that holds `module`, the first of these that holds its file:
//   - `module.build_folder` beside the program (pelko run from its build tree);
//   - `installed_from_program` taken from the program's folder (an installed
//     pelko, wherever its installed tree was moved: an unpacked package);
//   - `installed`, the folder the build installs it into (the program's own
//     path unknown).
// None of them: an error that names the module and every folder.
result::Result<std::string> module_folder(const ProgramModule& module,
                                          std::string_view program_path,
                                          std::string_view installed_from_program,
                                          std::string_view installed);

// The extension's folder, as module_folder finds it.
result::Result<std::string> web_extensions_directory(std::string_view program_path,
                                                     std::string_view installed_from_program,
                                                     std::string_view installed);

// The same for the running program (/proc/self/exe) and the folders pelko
// installs the extension into.
result::Result<std::string> web_extensions_directory();

// The transcription module's path for the running program and the folder
// pelko installs it into.
result::Result<std::string> transcription_module_path();

}  // namespace pelko
