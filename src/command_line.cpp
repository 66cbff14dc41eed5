/*
 * Turns the program's arguments into one CommandLine and builds the help, version and usage-error
 * texts from the compiled-in product name, version and base URL. read_command_line scans the
 * arguments once, collecting links and noting the two known options, and returns at the first
 * unknown option.
 */
#include "src/command_line.h"

#include <string_view>

#include "pelko/config.h"

namespace pelko {

namespace {

// The message names the program twice. For example, "pelko: unrecognized option '-v'" is followed
// by the line pointing to --help.
std::string usage_error(const std::string& what) {
  return std::string(config::kProductName) + ": " + what + "\nTry '" + config::kProductName +
         " --help' for more information.\n";
}

}  // namespace

CommandLine read_command_line(std::span<const char* const> args) {
  CommandLine line;
  bool help = false;
  bool version = false;
  for (const char* raw : args) {
    // A null pointer is read as an empty argument, which the next check turns into a link.
    const std::string_view arg = raw ? raw : "";
    if (arg.size() < 2 || arg.front() != '-') {
      line.links.emplace_back(arg);
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.starts_with("--help=") || arg.starts_with("--version=")) {
      // The option name is cut at the first '=', so "--version=2" is reported as "option
      // '--version' takes no value".
      return {CommandLine::Action::kUsageError, {},
              usage_error("option '" + std::string(arg.substr(0, arg.find('='))) +
                          "' takes no value")};
    } else {
      return {CommandLine::Action::kUsageError, {},
              usage_error("unrecognized option '" + std::string(arg) + "'")};
    }
  }
  // Help is checked first, so it wins when both options appear; either one discards the collected
  // links.
  if (help) return {CommandLine::Action::kHelp, {}, {}};
  if (version) return {CommandLine::Action::kVersion, {}, {}};
  return line;
}

std::string version_text() {
  return std::string(config::kProductName) + " " + config::kVersion + "\n";
}

std::string help_text() {
  const std::string name = config::kProductName;
  return "Usage: " + name + " [OPTION] [LINK]...\n" +
         "The desktop shell of the meetings-and-calendar application at\n" +
         config::kAppBaseUrl + ".\n" +
         "\n"
         "  LINK           a pelko: link, such as the sign-in link your browser hands\n"
         "                 back; when pelko is already running, the running pelko\n"
         "                 opens it\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n" +
         name + " runs once per session: launching it again brings the running one\n" +
         "forward.\n";
}

}  // namespace pelko
