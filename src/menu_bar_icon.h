// The status item's icon: a small calendar drawn in code, black on
// transparent, meant to be shown as a template image (recoloured by the
// desktop to match the panel).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelko {

inline constexpr size_t kMenuBarIconSize = 32;  // pixels, square

// 32 x 32 pixels, row-major from the top left, 4 bytes each (R, G, B, A):
// (0, 0, 0, 255) where the calendar is drawn, (0, 0, 0, 0) elsewhere.
using MenuBarIcon = std::array<uint8_t, kMenuBarIconSize * kMenuBarIconSize * 4>;

MenuBarIcon menu_bar_icon();

}  // namespace pelko
