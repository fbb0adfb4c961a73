// The application's own icon: a 32 x 32 RGBA image used for the window, the taskbar and the tray.
#pragma once

#include <array>
#include <cstdint>

namespace quillo {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // 4 096 bytes, straight RGBA

// A green rounded square carrying a white "Q"; drawn once, then the same bytes for the whole process.
const IconPixels& app_icon();

}  // namespace quillo
