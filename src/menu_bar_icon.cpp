#include "src/menu_bar_icon.h"

#include <filesystem>
#include <system_error>

namespace pelko {

namespace {

// x and y count from 0 at the top left.
bool is_drawn(size_t x, size_t y) {
  // The calendar's body: a frame with a thick top edge, the page header.
  bool body = x >= 4 && x <= 27 && y >= 7 && y <= 27;
  bool inside = x >= 6 && x <= 25 && y >= 12 && y <= 25;
  // Two binder rings standing up through the top edge.
  bool ring = (x == 10 || x == 11 || x == 20 || x == 21) && y >= 3 && y <= 8;
  return (body && !inside) || ring;
}

}  // namespace

MenuBarIcon menu_bar_icon() {
  MenuBarIcon pixels{};  // all (0, 0, 0, 0)
  for (size_t y = 0; y < kMenuBarIconSize; ++y) {
    for (size_t x = 0; x < kMenuBarIconSize; ++x) {
      if (is_drawn(x, y)) pixels[(y * kMenuBarIconSize + x) * 4 + 3] = 255;
    }
  }
  return pixels;
}

std::optional<std::string> installed_icon_themes(const std::string& program,
                                                 std::string_view themes_from_program) {
  namespace fs = std::filesystem;
  const fs::path at(program);
  if (!at.is_absolute() || !at.has_parent_path()) return std::nullopt;
  const fs::path themes = (at.parent_path() / themes_from_program).lexically_normal();
  const fs::path icon =
      themes / "hicolor" / "symbolic" / "apps" / (std::string(kMenuBarIconName) + ".svg");
  std::error_code error;
  if (!fs::is_regular_file(icon, error)) return std::nullopt;
  std::string folder = themes.string();
  // "…/share/icons/" and "…/share/icons" name the same folder; hosts get the latter.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace pelko
