// The tray item's pictures: every size a host may ask for, made from the logo by area
// averaging, smallest first, in the item protocol's byte order (alpha, red, green, blue).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_notifier.h"

namespace {

using platform::Image;

// A square of `side` pixels: opaque orange on the left half, fully transparent on the right.
Image half_orange(std::uint32_t side) {
  Image image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4, 0)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side / 2; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      p[0] = 0xF0, p[1] = 0x80, p[2] = 0x10, p[3] = 0xFF;
    }
  }
  return image;
}

struct Pixmap {
  int width = 0, height = 0;
  std::string argb;
};

std::vector<Pixmap> read(GVariant* pixmaps) {
  g_variant_ref_sink(pixmaps);
  std::vector<Pixmap> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, pixmaps);
  int width = 0, height = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    out.push_back({width, height, std::string(data, size)});
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  return out;
}

std::string pixel(const Pixmap& p, int x, int y) { return p.argb.substr((static_cast<std::size_t>(y) * p.width + x) * 4, 4); }

TEST(TrayPixmaps, EverySizeFromTheLargeLogoWithItsColoursKept) {
  const std::vector<Pixmap> pixmaps = read(platform::gtk::tray_pixmaps(half_orange(1024)));
  std::vector<int> sizes;
  for (const Pixmap& p : pixmaps) {
    sizes.push_back(p.width);
    ASSERT_EQ(p.height, p.width);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    // Well inside each half the colour is the logo's; only the seam is blended.
    EXPECT_EQ(pixel(p, p.width / 8, p.height / 2), std::string("\xFF\xF0\x80\x10", 4)) << p.width;
    EXPECT_EQ(pixel(p, p.width - 1 - p.width / 8, p.height / 2)[0], '\0') << p.width;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128}));
}

TEST(TrayPixmaps, SmallImagesAreNeverEnlarged) {
  const std::pair<std::uint32_t, std::vector<int>> cases[] = {
      {64, {16, 22, 24, 32, 48, 64}},
      {20, {16}},
      {8, {8}},  // smaller than every size: the image itself
  };
  for (const auto& [side, expected] : cases) {
    std::vector<int> sizes;
    for (const Pixmap& p : read(platform::gtk::tray_pixmaps(half_orange(side)))) sizes.push_back(p.width);
    EXPECT_EQ(sizes, expected) << side;
  }
}

}  // namespace
