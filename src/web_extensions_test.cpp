#include "src/web_extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelko {
namespace {

namespace fs = std::filesystem;

TEST(WebExtensionsDirectory, BesideTheProgramThenTheInstalledTreeWhereverItIs) {
  fs::path root = fs::temp_directory_path() /
                  ("pelko-web-extensions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  const std::string from_program = "../lib/pelko/web-extensions";
  const fs::path build = root / "build" / "src";
  const fs::path installed = root / "prefix" / "lib" / "pelko" / "web-extensions";
  // The same installed tree unpacked into another root, as a package's
  // contents are when extracted anywhere.
  const fs::path unpacked = root / "unpacked" / "prefix";
  const fs::path empty = root / "empty";
  for (const fs::path& folder : {build / "web-extensions", installed,
                                 unpacked / "lib" / "pelko" / "web-extensions",
                                 empty / "bin" / "web-extensions"})
    fs::create_directories(folder);
  for (const fs::path& folder :
       {build / "web-extensions", installed, unpacked / "lib" / "pelko" / "web-extensions"})
    std::ofstream(folder / std::string(kNavigationExtension)) << "module";
  // A folder of that name is not the module.
  fs::create_directories(empty / "bin" / "web-extensions" / std::string(kNavigationExtension) / "x");
  fs::create_directories(empty / "lib" / "pelko" / "web-extensions" / std::string(kNavigationExtension));

  const struct {
    const char* name;
    fs::path program;
    fs::path installed;
    fs::path found;  // empty: an error
  } cases[] = {
      {"run from the build tree", build / "pelko", installed, build / "web-extensions"},
      {"build tree, nothing installed", build / "pelko", root / "nowhere", build / "web-extensions"},
      {"installed program", root / "prefix" / "bin" / "pelko", installed, installed},
      {"installed program, the configured folder gone", root / "prefix" / "bin" / "pelko",
       root / "nowhere", installed},
      {"unpacked elsewhere: its own module, not the one installed", unpacked / "bin" / "pelko",
       installed, unpacked / "lib" / "pelko" / "web-extensions"},
      {"unpacked elsewhere, nothing installed", unpacked / "bin" / "pelko", root / "nowhere",
       unpacked / "lib" / "pelko" / "web-extensions"},
      {"unknown program path", fs::path(), installed, installed},
      {"a relative program path is not trusted", fs::path("prefix/bin/pelko"), installed, installed},
      {"folders where the module should be", empty / "bin" / "pelko", root / "nowhere", fs::path()},
      {"neither", root / "elsewhere" / "bin" / "pelko", root / "nowhere", fs::path()},
  };
  for (const auto& c : cases) {
    auto found = web_extensions_directory(c.program.string(), from_program, c.installed.string());
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_NE(found.error().find(std::string(kNavigationExtension)), std::string::npos) << c.name;
      EXPECT_NE(found.error().find(c.installed.string()), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_EQ(*found, c.found.string()) << c.name;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace pelko
