/*
 * Checks module_folder for both modules in a temporary tree. The tree holds a build folder, an
 * installed prefix and a copy of that prefix unpacked elsewhere, each with the module file, plus a
 * tree where the module's names are only directories. Each case gives a program path and an
 * installed folder and expects either the folder found or an error.
 */
#include "src/web_extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace pelko {
namespace {

namespace fs = std::filesystem;

void PrintTo(const ProgramModule& module, std::ostream* out) {
  *out << module.file;
}

// Each module the program loads is found the same way, in its own folders.
class ModuleFolder : public ::testing::TestWithParam<ProgramModule> {};

TEST_P(ModuleFolder, BesideTheProgramThenTheInstalledTreeWhereverItIs) {
  const ProgramModule& module = GetParam();
  const std::string file(module.file);
  // The random seed names the tree for this run; anything left under that name is removed first.
  fs::path root = fs::temp_directory_path() /
                  ("pelko-module-folder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  // Relative to the program's folder: from prefix/bin it leads to prefix/lib/pelko.
  const std::string from_program = "../lib/pelko/" + file + ".d";
  const fs::path build = root / "build" / "src";
  const fs::path installed = root / "prefix" / "lib" / "pelko" / (file + ".d");
  const fs::path beside = build / module.build_folder;
  // The same installed tree unpacked into another root, as a package's
  // contents are when extracted anywhere.
  const fs::path unpacked = root / "unpacked" / "prefix";
  const fs::path empty = root / "empty";
  const fs::path unpacked_folder = unpacked / "lib" / "pelko" / (file + ".d");
  for (const fs::path& folder : {beside, installed, unpacked_folder})
    fs::create_directories(folder);
  for (const fs::path& folder : {beside, installed, unpacked_folder})
    std::ofstream(folder / file) << "module";
  // A folder of that name is not the module.
  fs::create_directories(empty / "bin" / module.build_folder / file / "x");
  fs::create_directories(empty / "lib" / "pelko" / (file + ".d") / file);

  // root/nowhere does not exist. A program under unpacked finds its own copy before the installed
  // one because program-based candidates come first.
  const struct {
    const char* name;
    fs::path program;
    fs::path installed;
    fs::path found;  // empty: an error
  } cases[] = {
      {"run from the build tree", build / "pelko", installed, beside},
      {"build tree, nothing installed", build / "pelko", root / "nowhere", beside},
      {"installed program", root / "prefix" / "bin" / "pelko", installed, installed},
      {"installed program, the configured folder gone", root / "prefix" / "bin" / "pelko",
       root / "nowhere", installed},
      {"unpacked elsewhere: its own module, not the one installed", unpacked / "bin" / "pelko",
       installed, unpacked_folder},
      {"unpacked elsewhere, nothing installed", unpacked / "bin" / "pelko", root / "nowhere",
       unpacked_folder},
      {"unknown program path", fs::path(), installed, installed},
      {"a relative program path is not trusted", fs::path("prefix/bin/pelko"), installed, installed},
      {"folders where the module should be", empty / "bin" / "pelko", root / "nowhere", fs::path()},
      {"neither", root / "elsewhere" / "bin" / "pelko", root / "nowhere", fs::path()},
  };
  for (const auto& c : cases) {
    auto found = module_folder(module, c.program.string(), from_program, c.installed.string());
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().rfind(std::string(module.description) + " " + file + " is in none of ", 0),
                0u)
          << found.error();
      // The error lists every folder tried, the installed one included.
      EXPECT_NE(found.error().find(c.installed.string()), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_EQ(*found, c.found.string()) << c.name;
    }
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFolder,
                         ::testing::Values(kNavigationExtensionModule, kTranscriptionModuleFile),
                         [](const auto& info) {
                           // Names each instance after its module in the test output.
                           return info.index == 0 ? std::string("NavigationExtension")
                                                  : std::string("TranscriptionModule");
                         });

}  // namespace
}  // namespace pelko
