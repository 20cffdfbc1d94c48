// The embedded tray images and their decoder.
#include "png_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "icons.h"

namespace {

std::array<std::uint8_t, 4> pixel(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

using Rgba = std::array<std::uint8_t, 4>;

// IHDR fields straight from the file: 8-bit, colour type 6 (RGBA), not interlaced.
void expect_rgba8_header(std::span<const std::uint8_t> png, std::uint32_t size) {
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  EXPECT_EQ(be32(16), size);
  EXPECT_EQ(be32(20), size);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
  EXPECT_EQ(png[28], 0);  // no interlace
}

TEST(EmbeddedIcons, AreEightBitRgbaNotInterlaced) {
  expect_rgba8_header(nemla::logo_icon_png, 1024);
  expect_rgba8_header(nemla::unread_icon_png, 64);
}

TEST(LoadPngIcon, DecodesTheLogo) {
  auto logo = nemla::load_png_icon(nemla::logo_icon_png);
  ASSERT_TRUE(logo.ok()) << logo.error().message;
  EXPECT_EQ(logo->width, 1024u);
  EXPECT_EQ(logo->height, 1024u);
  EXPECT_EQ(logo->rgba.size(), 1024u * 1024u * 4u);
  EXPECT_EQ(pixel(*logo, 0, 0)[3], 0) << "transparent background";
  EXPECT_EQ(pixel(*logo, 512, 250), (Rgba{0x63, 0x66, 0xF1, 0xFF})) << "indigo bubble";
  EXPECT_EQ(pixel(*logo, 512, 445), (Rgba{0xFF, 0xFF, 0xFF, 0xFF})) << "white mark";
}

TEST(LoadPngIcon, DecodesTheUnreadBadge) {
  auto unread = nemla::load_png_icon(nemla::unread_icon_png);
  ASSERT_TRUE(unread.ok()) << unread.error().message;
  EXPECT_EQ(unread->width, 64u);
  EXPECT_EQ(unread->height, 64u);
  EXPECT_EQ(unread->rgba.size(), 64u * 64u * 4u);
  EXPECT_EQ(pixel(*unread, 48, 48), (Rgba{0xED, 0x45, 0x45, 0xFF})) << "red dot";
  EXPECT_EQ(pixel(*unread, 48 + 10, 48), (Rgba{0xFF, 0xFF, 0xFF, 0xFF})) << "white ring";
  EXPECT_EQ(pixel(*unread, 32, 15), (Rgba{0x63, 0x66, 0xF1, 0xFF})) << "the logo";
  EXPECT_EQ(pixel(*unread, 1, 1)[3], 0);
}

TEST(LoadPngIcon, FailsWithTheDecodersTextOnBadInput) {
  std::vector<std::uint8_t> truncated(nemla::unread_icon_png.begin(), nemla::unread_icon_png.begin() + 100);
  std::vector<std::uint8_t> bad_crc(nemla::unread_icon_png.begin(), nemla::unread_icon_png.end());
  bad_crc[40] ^= 0xFF;  // inside the IDAT data
  std::vector<std::uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> empty;

  for (const std::vector<std::uint8_t>* input : {&garbage, &empty, &truncated, &bad_crc}) {
    auto result = nemla::load_png_icon(*input);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
  }
}

}  // namespace
