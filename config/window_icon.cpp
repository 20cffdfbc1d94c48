// The default window icon, drawn here: a rounded speech bubble in the brand colour
// with three white dots, 16 x 16 RGBA, edges smoothed by 4 x 4 supersampling.
#include <algorithm>
#include <cmath>

#include "app_config.h"

namespace nemla {
namespace {

constexpr int kSize = 16;
constexpr int kSamples = 4;  // per axis
constexpr std::uint8_t kBrand[3] = {0x63, 0x66, 0xF1};
constexpr std::uint8_t kWhite[3] = {0xFF, 0xFF, 0xFF};

bool in_rounded_rect(double x, double y, double left, double top, double right, double bottom, double r) {
  if (x < left || x > right || y < top || y > bottom) return false;
  double cx = std::clamp(x, left + r, right - r);
  double cy = std::clamp(y, top + r, bottom - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The tail below the bubble's left side, pointing down and left.
bool in_tail(double x, double y) {
  if (y < 10.0 || y > 14.8 || x < 3.0) return false;
  double right_edge = 8.0 - (y - 10.0) * (5.0 / 4.8);  // narrows to a point at (3, 14.8)
  return x <= right_edge;
}

bool in_bubble(double x, double y) {
  return in_rounded_rect(x, y, 0.5, 1.5, 15.5, 11.5, 3.5) || in_tail(x, y);
}

bool in_dot(double x, double y) {
  static constexpr double kCentres[3] = {4.5, 8.0, 11.5};
  for (double cx : kCentres)
    if ((x - cx) * (x - cx) + (y - 6.5) * (y - 6.5) <= 1.3 * 1.3) return true;
  return false;
}

}  // namespace

platform::Image default_window_icon() {
  platform::Image img;
  img.width = img.height = kSize;
  img.rgba.assign(kSize * kSize * 4, 0);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int bubble = 0, dots = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          if (!in_bubble(x, y)) continue;
          ++bubble;
          if (in_dot(x, y)) ++dots;
        }
      }
      if (bubble == 0) continue;
      std::uint8_t* out = &img.rgba[(py * kSize + px) * 4];
      for (int c = 0; c < 3; ++c)
        out[c] =
            static_cast<std::uint8_t>((dots * kWhite[c] + (bubble - dots) * kBrand[c] + bubble / 2) / bubble);
      out[3] = static_cast<std::uint8_t>((bubble * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return img;
}

}  // namespace nemla
