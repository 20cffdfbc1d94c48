// The embedded tray images and their decoder.
#include "png_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <vector>

#include "icons.h"

namespace {

// Decodes the embedded icons and small images made on the spot with load_png_icon, then compares
// sizes and single pixels. Pixels lie row by row, four bytes each, so in an image 64 wide, pixel
// (1, 1) starts at byte (64 + 1) * 4 = 260. The header test reads the files' bytes without the
// decoder, and encode() supplies images whose reduced colours can be worked out by hand. Bad input
// must give an error with text, whether or not a reduction is asked for.
std::array<std::uint8_t, 4> pixel(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

using Rgba = std::array<std::uint8_t, 4>;

// IHDR fields straight from the file: 8-bit, colour type 6 (RGBA), not interlaced.
void expect_rgba8_header(std::span<const std::uint8_t> png, std::uint32_t size) {
  // The signature takes 8 bytes and the IHDR chunk 25, so the fixed offsets read below, up to 28,
  // are in range. A failure here leaves the helper before they are read.
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // PNG stores numbers with the highest byte first: 00 00 04 00 reads as 4 * 256 = 1024. The bytes
  // are widened before shifting, as a plain byte would become a signed int.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
           png[at + 3];
  };
  // Width starts at 16, after the signature (8), the chunk length (4) and the chunk type (4);
  // height follows at 20.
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
  // Without a second argument the image keeps its full size.
  auto logo = nemla::load_png_icon(nemla::logo_icon_png);
  ASSERT_TRUE(logo.ok()) << logo.error().message;
  EXPECT_EQ(logo->width, 1024u);
  EXPECT_EQ(logo->height, 1024u);
  EXPECT_EQ(logo->rgba.size(), 1024u * 1024u * 4u);
  // Only alpha is checked, as the colour of a fully transparent pixel cannot be seen.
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
  // Ten pixels to the right of the point checked above, still on the same row.
  EXPECT_EQ(pixel(*unread, 48 + 10, 48), (Rgba{0xFF, 0xFF, 0xFF, 0xFF})) << "white ring";
  EXPECT_EQ(pixel(*unread, 32, 15), (Rgba{0x63, 0x66, 0xF1, 0xFF})) << "the logo";
  EXPECT_EQ(pixel(*unread, 1, 1)[3], 0);
}

// A PNG of `width` x `height` RGBA pixels made by the library's own writer.
std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  // The library checks this field and refuses the structure when it does not match.
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A macro that takes image and size by name, not by address. It works out the encoded size so
  // that the buffer can be allocated before the real write. A row stride of 0 means rows without
  // padding.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  // The write sets size to the bytes actually used.
  out.resize(size);
  return out;
}

// Reduced while decoding, by the smallest whole factor that fits: each pixel is its
// block's average, colours weighted by alpha (a transparent pixel lends no colour).
TEST(LoadPngIcon, ReducesLargeImagesByAWholeFactorWhileDecoding) {
  // 6 x 3: left 3 x 3 block opaque red beside transparent green; right block half red, half blue.
  const Rgba red{255, 0, 0, 255}, clear_green{0, 255, 0, 0}, blue{0, 0, 255, 255};
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      // Column 0 is clear green, which makes 3 of the left block's 9 pixels transparent and 6 red.
      // On the right, columns 3 and 4 of the first two rows are red, 4 pixels, and the other 5 are
      // blue.
      const Rgba& p = x < 3 ? (x == 0 ? clear_green : red) : (y < 2 && x < 5 ? red : blue);
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  const std::vector<std::uint8_t> png = encode(6, 3, rgba);

  struct Case {
    std::uint32_t max_side, width, height;
  };
  // The factor is the longer side divided by the limit, rounded up: 6 / 5 gives 2, and 6 / 2 gives
  // 3. A partial block at the edge still makes a pixel, so 3 rows at factor 2 become 2. A limit of
  // 0 means no reduction.
  for (const Case& c : {Case{0, 6, 3}, Case{6, 6, 3}, Case{5, 3, 2}, Case{3, 3, 2}, Case{2, 2, 1}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.max_side);
    auto image = nemla::load_png_icon(png, c.max_side);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
  }
  auto whole = nemla::load_png_icon(png);
  ASSERT_TRUE(whole.ok());
  // Even the green hidden in the transparent pixels must survive.
  EXPECT_EQ(whole->rgba, rgba) << "not reduced: the decoder's bytes as they are";

  auto halves = nemla::load_png_icon(png, 2);  // factor 3: two pixels
  ASSERT_TRUE(halves.ok());
  // Alpha is 6 * 255 / 9 = 170. Weighting by alpha keeps red at 255 and green at 0; a plain
  // average would darken the red and let the clear green in.
  EXPECT_EQ(pixel(*halves, 0, 0), (Rgba{255, 0, 0, 170})) << "six of nine opaque, all red";
  // Red is 4 * 255 / 9 = 113.3 and blue 5 * 255 / 9 = 141.7, so the results are rounded to the
  // nearest value, not cut off.
  EXPECT_EQ(pixel(*halves, 1, 0), (Rgba{113, 0, 142, 255})) << "four red, five blue";
}

TEST(LoadPngIcon, TheLogoAtTheTraySize) {
  auto logo = nemla::load_png_icon(nemla::logo_icon_png, nemla::kTrayIconSide);
  ASSERT_TRUE(logo.ok()) << logo.error().message;
  EXPECT_EQ(logo->width, 128u);
  EXPECT_EQ(logo->height, 128u);
  EXPECT_EQ(pixel(*logo, 0, 0)[3], 0) << "transparent background";
  // At factor 8 this pixel averages source columns 512 to 519 and rows 248 to 255, which include
  // the point (512, 250) checked at full size. Likewise (64, 55) covers (512, 445).
  EXPECT_EQ(pixel(*logo, 64, 31), (Rgba{0x63, 0x66, 0xF1, 0xFF})) << "indigo bubble";
  EXPECT_EQ(pixel(*logo, 64, 55), (Rgba{0xFF, 0xFF, 0xFF, 0xFF})) << "white mark";
  auto unread = nemla::load_png_icon(nemla::unread_icon_png, nemla::kTrayIconSide);
  ASSERT_TRUE(unread.ok());
  EXPECT_EQ(unread->width, 64u) << "smaller than the tray size: kept";
}

TEST(LoadPngIcon, FailsWithTheDecodersTextOnBadInput) {
  // Long enough to keep the signature and IHDR whole, so decoding fails later than it does for the
  // garbage and empty inputs.
  std::vector<std::uint8_t> truncated(nemla::unread_icon_png.begin(), nemla::unread_icon_png.begin() + 100);
  std::vector<std::uint8_t> bad_crc(nemla::unread_icon_png.begin(), nemla::unread_icon_png.end());
  bad_crc[40] ^= 0xFF;  // inside the IDAT data
  std::vector<std::uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> empty;

  for (const std::vector<std::uint8_t>* input : {&garbage, &empty, &truncated, &bad_crc}) {
    // The badge is 64 pixels wide, so 0 and the tray size leave it unreduced while 16 asks for
    // factor 4. Errors must come through on both paths.
    for (std::uint32_t max_side : {0u, nemla::kTrayIconSide, 16u}) {
      auto result = nemla::load_png_icon(*input, max_side);
      ASSERT_FALSE(result.ok());
      EXPECT_FALSE(result.error().message.empty());
    }
  }
}

}  // namespace
