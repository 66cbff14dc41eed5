/*
 * Checks voskLibraryPath against a temporary tree of installed layouts, one case for each way of
 * choosing between the bundled copy and the configured path.
 */
#include "PelkoTranscription/vosk_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelko::transcription {
namespace {

namespace fs = std::filesystem;

TEST(VoskLibraryPath, TheCopyInstalledWithTheProgramElseTheConfiguredOne) {
  // The folder name carries the test's random seed, and it is cleared first so leftovers of an
  // earlier run cannot change the outcome.
  const fs::path root = fs::temp_directory_path() /
                        ("pelko-vosk-path-" +
                         std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  const std::string from_program = "../lib/pelko/libvosk.so";
  const std::string configured = "/usr/local/lib/pelko/libvosk.so";
  // An installed tree with its copy, one without, and one with a folder in its place.
  fs::create_directories(root / "with" / "lib" / "pelko");
  std::ofstream(root / "with" / "lib" / "pelko" / "libvosk.so") << "library";
  fs::create_directories(root / "without" / "bin");
  // A folder in place of the library, which must not be taken for it.
  fs::create_directories(root / "folder" / "lib" / "pelko" / "libvosk.so");

  const struct {
    const char* name;
    fs::path program;
    std::string from_program;
    std::string found;
  } cases[] = {
      {"installed with its copy", root / "with" / "bin" / "pelko", from_program,
       (root / "with" / "lib" / "pelko" / "libvosk.so").string()},
      {"a build that bundles none", root / "with" / "bin" / "pelko", "", configured},
      {"no copy beside the program", root / "without" / "bin" / "pelko", from_program, configured},
      {"a folder is not the library", root / "folder" / "bin" / "pelko", from_program, configured},
      {"program unknown", fs::path(), from_program, configured},
      {"a relative program path", fs::path("with/bin/pelko"), from_program, configured},
  };
  // An empty program path and a relative one both expect the configured path, since only absolute
  // program paths are resolved.
  for (const auto& c : cases)
    EXPECT_EQ(voskLibraryPath(c.program.string(), c.from_program, configured), c.found) << c.name;
  fs::remove_all(root);
}

}  // namespace
}  // namespace pelko::transcription
