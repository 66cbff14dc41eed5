// Where pelko's web-process extension (src/web_extension/) is: the folder
// that WebKit loads it from, handed to the framework at start-up.
#pragma once

#include <string>
#include <string_view>

#include "lib/result/result.h"

namespace pelko {

// The file name of the extension's module.
inline constexpr std::string_view kNavigationExtension = "libpelko-navigation.so";

// The folder that holds the extension, the first of these that holds the
// module:
//   - "web-extensions" beside the program (pelko run from its build tree);
//   - `installed_from_program` taken from the program's folder (an installed
//     pelko, wherever its installed tree was moved: an unpacked package);
//   - `installed`, the folder the build installs it into (the program's own
//     path unknown).
// None of them: an error that names them.
result::Result<std::string> web_extensions_directory(std::string_view program_path,
                                                     std::string_view installed_from_program,
                                                     std::string_view installed);

// The same for the running program (/proc/self/exe) and the folders pelko
// installs the extension into.
result::Result<std::string> web_extensions_directory();

}  // namespace pelko
