/*
 * Checks read_command_line against a table of argument lists, comparing each case's action, links
 * and error message. It also checks that the version and help texts name the program, its version,
 * its options and the base URL.
 */
#include "src/command_line.h"

#include <gtest/gtest.h>

#include "pelko/config.h"

namespace pelko {
namespace {

using Action = CommandLine::Action;

// Each expected error ends with the same tail that usage_error appends after the first line.
TEST(CommandLine, ReadsOptionsAndLinks) {
  const std::string try_help = "\nTry 'pelko --help' for more information.\n";
  const struct {
    std::vector<const char*> args;
    Action action;
    std::vector<std::string> links;
    std::string error;
  } cases[] = {
      {{}, Action::kRun, {}, ""},
      {{"pelko://signed-in?code=a&state=b"}, Action::kRun, {"pelko://signed-in?code=a&state=b"}, ""},
      {{"pelko://a", "pelko://b"}, Action::kRun, {"pelko://a", "pelko://b"}, ""},
      // "-" alone and an empty argument are not options.
      {{"-", ""}, Action::kRun, {"-", ""}, ""},
      {{"--help"}, Action::kHelp, {}, ""},
      {{"-h"}, Action::kHelp, {}, ""},
      {{"--version"}, Action::kVersion, {}, ""},
      // Answered here whatever else the line holds; help wins over the version.
      {{"pelko://signed-in?code=a", "--version"}, Action::kVersion, {}, ""},
      {{"--version", "--help"}, Action::kHelp, {}, ""},
      {{"--version", "-h"}, Action::kHelp, {}, ""},
      // Anything else that looks like an option is refused, wherever it stands.
      {{"--frobnicate"}, Action::kUsageError, {}, "pelko: unrecognized option '--frobnicate'" + try_help},
      {{"-v"}, Action::kUsageError, {}, "pelko: unrecognized option '-v'" + try_help},
      {{"--"}, Action::kUsageError, {}, "pelko: unrecognized option '--'" + try_help},
      {{"--Help"}, Action::kUsageError, {}, "pelko: unrecognized option '--Help'" + try_help},
      {{"-hv"}, Action::kUsageError, {}, "pelko: unrecognized option '-hv'" + try_help},
      {{"--vers"}, Action::kUsageError, {}, "pelko: unrecognized option '--vers'" + try_help},
      // The toolkit's own options are not pelko's.
      {{"--gapplication-service"}, Action::kUsageError, {},
       "pelko: unrecognized option '--gapplication-service'" + try_help},
      {{"--help", "--frobnicate"}, Action::kUsageError, {},
       "pelko: unrecognized option '--frobnicate'" + try_help},
      {{"pelko://signed-in?code=a", "-x"}, Action::kUsageError, {},
       "pelko: unrecognized option '-x'" + try_help},
      {{"--version=2"}, Action::kUsageError, {}, "pelko: option '--version' takes no value" + try_help},
      {{"--help="}, Action::kUsageError, {}, "pelko: option '--help' takes no value" + try_help},
  };
  // Each case is checked on all three fields, so an error case must also come back with no links,
  // and a kRun case with an empty error.
  for (const auto& c : cases) {
    std::string shown;
    // Each argument is shown in brackets, so an empty one appears as "[]" in a failure message.
    for (const char* a : c.args) shown += std::string(" [") + a + "]";
    // The vector of pointers converts to the span that read_command_line takes.
    CommandLine line = read_command_line(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.links, c.links) << shown;
    EXPECT_EQ(line.error, c.error) << shown;
  }
}

// The expected texts spell the product name as "pelko", so they hold only while
// config::kProductName is that name.
TEST(CommandLine, TheTextsNameTheProgramItsVersionAndItsOptions) {
  EXPECT_EQ(version_text(), std::string("pelko ") + config::kVersion + "\n");
  const std::string help = help_text();
  EXPECT_TRUE(help.starts_with("Usage: pelko [OPTION] [LINK]...\n")) << help;
  // The base URL is searched for exactly as configured, since help_text writes it unchanged.
  for (const char* part : {"--help", "--version", "pelko:", config::kAppBaseUrl})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace pelko
