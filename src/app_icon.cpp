// Draws the application icon in code, so the program carries no image file of its own: a rounded square with
// a vertical green gradient and a white "Q" (a ring with a diagonal tail), anti-aliased by 4 x 4
// supersampling.
#include "app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// Coverage tests in icon coordinates (0..32), for one sample point.
bool inside_rounded_square(double x, double y) {
  constexpr double kMargin = 1.0, kRadius = 7.0;
  const double lo = kMargin + kRadius, hi = kIconSize - kMargin - kRadius;
  const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
  if (x < kMargin || y < kMargin || x > kIconSize - kMargin || y > kIconSize - kMargin) return false;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
}

bool inside_letter(double x, double y) {
  constexpr double kCx = 15.5, kCy = 15.0, kOuter = 9.0, kInner = 5.6;
  const double d2 = (x - kCx) * (x - kCx) + (y - kCy) * (y - kCy);
  if (d2 <= kOuter * kOuter && d2 >= kInner * kInner) return true;
  // The tail: a stroke 3.4 wide from inside the ring down to the lower right.
  constexpr double kAx = 17.5, kAy = 17.5, kBx = 24.5, kBy = 25.0, kHalfWidth = 1.7;
  const double vx = kBx - kAx, vy = kBy - kAy;
  const double t = std::clamp(((x - kAx) * vx + (y - kAy) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double px = kAx + t * vx - x, py = kAy + t * vy - y;
  return px * px + py * py <= kHalfWidth * kHalfWidth;
}

IconPixels draw() {
  IconPixels pixels{};
  constexpr int kSamples = 4;
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      int square = 0, letter = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = col + (sx + 0.5) / kSamples, y = row + (sy + 0.5) / kSamples;
          if (!inside_rounded_square(x, y)) continue;
          ++square;
          if (inside_letter(x, y)) ++letter;
        }
      }
      constexpr double kTotal = kSamples * kSamples;
      // Top #18A37F to bottom #0B6B57; the letter is white over it.
      const double g = row / double(kIconSize - 1);
      const double base[3] = {24 + (11 - 24) * g, 163 + (107 - 163) * g, 127 + (87 - 127) * g};
      const double mix = square ? letter / double(square) : 0.0;
      std::uint8_t* p = &pixels[static_cast<std::size_t>(row * kIconSize + col) * 4];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::lround(base[c] + (255 - base[c]) * mix));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * square / kTotal));
    }
  }
  return pixels;
}

}  // namespace

const IconPixels& app_icon() {
  static const IconPixels pixels = draw();
  return pixels;
}

}  // namespace quillo
