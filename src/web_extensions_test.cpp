#include "src/web_extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelko {
namespace {

namespace fs = std::filesystem;

TEST(WebExtensionsDirectory, BesideTheProgramFirstThenInstalled) {
  fs::path root = fs::temp_directory_path() /
                  ("pelko-web-extensions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  const fs::path build = root / "build" / "src";
  const fs::path installed = root / "prefix" / "lib" / "pelko" / "web-extensions";
  const fs::path empty = root / "empty";
  fs::create_directories(build / "web-extensions");
  fs::create_directories(installed);
  fs::create_directories(empty / "web-extensions");
  std::ofstream(build / "web-extensions" / std::string(kNavigationExtension)) << "module";
  std::ofstream(installed / std::string(kNavigationExtension)) << "module";
  // A folder of that name is not the module.
  fs::create_directories(empty / "web-extensions" / std::string(kNavigationExtension) / "x");

  const struct {
    const char* name;
    fs::path program;
    fs::path installed;
    std::string found;  // empty: an error
  } cases[] = {
      {"run from the build tree", build / "pelko", installed, (build / "web-extensions").string()},
      {"build tree, nothing installed", build / "pelko", root / "nowhere",
       (build / "web-extensions").string()},
      {"installed program", root / "prefix" / "bin" / "pelko", installed, installed.string()},
      {"unknown program path", fs::path(), installed, installed.string()},
      {"a folder where the module should be", empty / "pelko", root / "nowhere", ""},
      {"neither", root / "prefix" / "bin" / "pelko", root / "nowhere", ""},
  };
  for (const auto& c : cases) {
    auto found = web_extensions_directory(c.program.string(), c.installed.string());
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_NE(found.error().find(std::string(kNavigationExtension)), std::string::npos) << c.name;
      EXPECT_NE(found.error().find(c.installed.string()), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_EQ(*found, c.found) << c.name;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace pelko
