/*
 * Checks xdg::data_home against a table of HOME and XDG_DATA_HOME pairs: unset, empty, relative
 * and ".."-bearing values on either side, plus the root home folder.
 */
#include "lib/xdg/data_home.h"

#include <gtest/gtest.h>

namespace {

TEST(DataHome, FromXdgDataHomeOrHome) {
  struct Case {
    std::optional<std::string> home, dataHome, expected;
  };
  const Case cases[] = {
      {"/home/a", std::nullopt, "/home/a/.local/share"},
      {"/home/a/", std::nullopt, "/home/a/.local/share"},
      {"/home/a", "/data/a", "/data/a"},
      {"/home/a", "", "/home/a/.local/share"},                 // empty: unset
      {"/home/a", "relative/share", "/home/a/.local/share"},   // relative: ignored
      {"/home/a", "/data/../etc", "/home/a/.local/share"},     // "..": ignored
      {std::nullopt, "/data/a", "/data/a"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"home/a", std::nullopt, std::nullopt},
      {"/home/../a", std::nullopt, std::nullopt},
      {"/", std::nullopt, "/.local/share"},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing pair and prints "(unset)" for an absent value, so an
    // unset value and an empty one can be told apart.
    EXPECT_EQ(xdg::data_home(c.home, c.dataHome), c.expected)
        << c.home.value_or("(unset)") << " " << c.dataHome.value_or("(unset)");
  }
}

}  // namespace
