/*
 * Checks the drawn status-item icon and the search for the installed symbolic icon. picture turns
 * each pixel's alpha byte into '#' or '.', so one test compares the whole shape row by row while
 * the others check the colour bytes, the exact count of opaque pixels and single pixels at each
 * shape's edge. The last test builds a temporary install prefix and asks installed_icon_themes
 * about several folders relative to the program, expecting a result only where the icon exists as
 * a regular file.
 */
#include "src/menu_bar_icon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace pelko {
namespace {

// The icon as text, '#' for an opaque pixel and '.' for a transparent one.
std::vector<std::string> picture(const MenuBarIcon& icon) {
  std::vector<std::string> rows;
  for (size_t y = 0; y < kMenuBarIconSize; ++y) {
    std::string row;
    for (size_t x = 0; x < kMenuBarIconSize; ++x) {
      // Only alpha is read, at offset 3 of each 4-byte pixel, and any alpha other than 255 prints
      // '.'.
      row += icon[(y * kMenuBarIconSize + x) * 4 + 3] == 255 ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(MenuBarIconTest, IsACalendarWithTwoRings) {
  const std::string empty = "................................";
  const std::string rings = "..........##........##..........";
  const std::string full = "....########################....";
  const std::string frame = "....##....................##....";
  // Bands of the drawing: rows 3 to 6 hold only the rings, rows 7 to 11 are the solid top edge
  // (ring rows 7 and 8 vanish into it), rows 12 to 25 are the frame's sides, and rows 26 and 27
  // are the bottom edge.
  std::vector<std::string> expected;
  for (int y = 0; y < 3; ++y)
    expected.push_back(empty);
  for (int y = 3; y < 7; ++y)
    expected.push_back(rings);
  for (int y = 7; y < 12; ++y)
    expected.push_back(full);
  for (int y = 12; y < 26; ++y)
    expected.push_back(frame);
  for (int y = 26; y < 28; ++y)
    expected.push_back(full);
  for (int y = 28; y < 32; ++y)
    expected.push_back(empty);
  EXPECT_EQ(picture(menu_bar_icon()), expected);
}

TEST(MenuBarIconTest, PixelsAreOpaqueBlackOrFullyTransparent) {
  const MenuBarIcon icon = menu_bar_icon();
  // Worked: 24 × 21 − 20 × 14 = 224 frame pixels, plus the rings' 4 columns in rows 3 to 6, 16
  // more, gives 240; ring rows 7 and 8 already lie within the frame.
  size_t opaque = 0;
  for (size_t i = 0; i < icon.size(); i += 4) {
    EXPECT_EQ(icon[i], 0);
    EXPECT_EQ(icon[i + 1], 0);
    EXPECT_EQ(icon[i + 2], 0);
    EXPECT_TRUE(icon[i + 3] == 0 || icon[i + 3] == 255);
    opaque += icon[i + 3] == 255;
  }
  // The body's frame (24 x 21 less the 20 x 14 inside) and the rings above it.
  EXPECT_EQ(opaque, 24u * 21 - 20 * 14 + 4 * 4);
}

TEST(MenuBarIconTest, ShapesEndWhereTheyShould) {
  struct Case {
    size_t x, y;
    bool opaque;
  };
  // Each pair straddles a border, such as (5, 12) on the frame's left side beside (6, 12), the
  // first transparent pixel inside.
  const Case cases[] = {
      {4, 7, true},    {3, 7, false},   {27, 27, true},  {28, 27, false}, {27, 28, false},
      {5, 12, true},   {6, 12, false},  {25, 25, false}, {26, 25, true},  {25, 26, true},
      {15, 11, true},  {15, 12, false}, {10, 3, true},   {10, 2, false},  {9, 4, false},
      {12, 4, false},  {21, 6, true},   {22, 6, false},  {15, 5, false},  {0, 0, false},
      {31, 31, false},
  };
  const MenuBarIcon icon = menu_bar_icon();
  for (const Case& c : cases) {
    EXPECT_EQ(icon[(c.y * kMenuBarIconSize + c.x) * 4 + 3], c.opaque ? 255 : 0)
        << "(" << c.x << ", " << c.y << ")";
  }
}

TEST(MenuBarIconTest, TheInstalledSymbolicIconIsFoundBesideTheProgramOnly) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/pelko-icon-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path prefix = pattern;
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/icons/hicolor/symbolic/apps");
  fs::create_directories(prefix / "share/icons/hicolor/scalable/apps");
  // A directory named like the icon file: the path exists but is not a regular file, so this
  // folder must not be found.
  fs::create_directories(prefix / "other/icons/hicolor/symbolic/apps/pelko-symbolic.svg");
  std::ofstream(prefix / "share/icons/hicolor/symbolic/apps/pelko-symbolic.svg") << "<svg/>";
  std::ofstream(prefix / "share/icons/hicolor/scalable/apps/pelko.svg") << "<svg/>";
  const std::string program = (prefix / "bin/pelko").string();
  const std::string themes = (prefix / "share/icons").string();
  struct Case {
    std::string program;
    std::string from_program;
    std::optional<std::string> found;
  };
  // The trailing-slash case expects the result without its final '/', equal to the plain folder.
  const std::vector<Case> cases = {
      {program, "../share/icons", themes},
      {program, "../share/icons/", themes},
      {program, "../share/icons/hicolor", std::nullopt},  // the wrong folder
      {program, "../other/icons", std::nullopt},          // a folder where the file should be
      {program, "../nowhere/icons", std::nullopt},        // an uninstalled build
      {"pelko", "../share/icons", std::nullopt},          // not a path to the program
      {"", "../share/icons", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installed_icon_themes(c.program, c.from_program), c.found)
        << c.program << " " << c.from_program;
  }
  // Runs even after failed EXPECTs, since those do not end the test.
  fs::remove_all(prefix);
}

}  // namespace
}  // namespace pelko
