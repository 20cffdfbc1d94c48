/*
 * Checks an RGBA image's bounds and turns it into a GdkPixbuf that either owns a copy of the
 * pixels or borrows them. Both conversions run check_image first, so the dimensions and row length
 * given to the toolkit match the buffer.
 */
#include "image.h"

#include <cstdint>

namespace platform::gtk {

namespace {
constexpr std::uint32_t kMaxSide = 4096;
}

Status check_image(const Image& image) {
  if (image.width == 0 || image.height == 0) return make_error("the image is empty");
  if (image.width > kMaxSide || image.height > kMaxSide) return make_error("the image is too large");
  // At the largest size let through, 4096 x 4096, this comes to 67,108,864 bytes.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected) return make_error("the image's pixel data does not match its size");
  return {};
}

GdkPixbuf* pixbuf_from_image(const Image& image) {
  if (!check_image(image)) return nullptr;
  GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf keeps its own reference to the copied bytes, so ours can go.
  g_bytes_unref(pixels);
  return pixbuf;
}

GdkPixbuf* pixbuf_view_of_image(const Image& image) {
  if (!check_image(image)) return nullptr;
  // No destroy function is passed, so freeing the pixbuf leaves the pixels to `image`.
  return gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr,
                                  nullptr);
}

}  // namespace platform::gtk
