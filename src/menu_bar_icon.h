// The status item's icon: a small calendar drawn in code, black on
// transparent, meant to be shown as a template image (recoloured by the
// desktop to match the panel).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

inline constexpr size_t kMenuBarIconSize = 32;  // pixels, square

// 32 x 32 pixels, row-major from the top left, 4 bytes each (R, G, B, A):
// (0, 0, 0, 255) where the calendar is drawn, (0, 0, 0, 0) elsewhere.
using MenuBarIcon = std::array<uint8_t, kMenuBarIconSize * kMenuBarIconSize * 4>;

MenuBarIcon menu_bar_icon();

// The same calendar as a symbolic icon of the hicolor theme, installed by
// `cmake --install` as hicolor/symbolic/apps/pelko-symbolic.svg in the icon
// theme folder.
inline constexpr std::string_view kMenuBarIconName = "pelko-symbolic";

// The icon theme folder that holds the installed symbolic icon, for the
// program at `program` (its own path, symbolic links resolved): the folder
// `themes_from_program` names relative to the program's folder, when the icon
// file is there. Nothing for a program that was not installed.
std::optional<std::string> installed_icon_themes(const std::string& program,
                                                 std::string_view themes_from_program);

}  // namespace pelko
