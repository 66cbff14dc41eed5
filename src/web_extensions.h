// Where pelko's web-process extension (src/web_extension/) is: the folder
// that WebKit loads it from, handed to the framework at start-up.
#pragma once

#include <string>
#include <string_view>

#include "lib/result/result.h"

namespace pelko {

// The file name of the extension's module.
inline constexpr std::string_view kNavigationExtension = "libpelko-navigation.so";

// The folder that holds the extension: "web-extensions" beside the program
// when the module is there (pelko run from its build tree), else the installed
// folder when it is there. Neither: an error that names both.
result::Result<std::string> web_extensions_directory(std::string_view program_path,
                                                     std::string_view installed);

// The same for the running program (/proc/self/exe) and the folder pelko
// installs the extension into.
result::Result<std::string> web_extensions_directory();

}  // namespace pelko
