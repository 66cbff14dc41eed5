// pelko's command line, read before anything else starts: `--help` and
// `--version` are answered by this process alone (no display, no session bus,
// never handed to a running pelko); anything else that looks like an option
// is a usage error. The other arguments are links (a `pelko:` sign-in link
// from the desktop), which go on to the application: to the running pelko
// when there is one.
//
//   CommandLine line = read_command_line({argv + 1, argv + argc});
#pragma once

#include <span>
#include <string>
#include <vector>

namespace pelko {

// How a usage error ends the program, as GNU tools do (the toolkit's own
// option parsing would end with 1).
inline constexpr int kUsageErrorStatus = 2;

struct CommandLine {
  enum class Action {
    kRun,         // start pelko, or hand `links` to the running one
    kHelp,        // print help_text() and exit 0
    kVersion,     // print version_text() and exit 0
    kUsageError,  // print `error` to standard error and exit with kUsageErrorStatus
  };
  Action action = Action::kRun;
  std::vector<std::string> links;  // kRun: the links, in the order given
  std::string error;               // kUsageError: the whole message, lines ended by '\n'
};

// Reads the arguments after the program's name. An argument that begins with
// '-' (but "-" alone) is an option: "--help" or "-h", "--version", or else a
// usage error, wherever it stands; when both known options are given, help
// wins. Every other argument is a link.
CommandLine read_command_line(std::span<const char* const> args);

// "pelko VERSION\n".
std::string version_text();
// The usage, the options and what a link does, ending in '\n'.
std::string help_text();

}  // namespace pelko
