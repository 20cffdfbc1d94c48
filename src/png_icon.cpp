#include "png_icon.h"

#include <png.h>

#include <new>
#include <vector>

namespace nemla {

namespace {

std::string decoder_message(const png_image& image, const char* fallback) {
  return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

}  // namespace

platform::Result<platform::Image> load_png_icon(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = decoder_message(image, "unreadable PNG header");
    png_image_free(&image);
    return platform::make_error(std::move(message));
  }

  image.format = PNG_FORMAT_RGBA;
  platform::Image out;
  out.width = image.width;
  out.height = image.height;
  try {
    out.rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return platform::make_error("PNG image too large: " + std::to_string(image.width) + "x" +
                                std::to_string(image.height));
  }

  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = decoder_message(image, "PNG decoding failed");
    png_image_free(&image);
    return platform::make_error(std::move(message));
  }
  // The frame's byte size: four bytes a pixel.
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  return out;
}

std::string format_tray_icon_error(const std::string& reason) {
  return "Failed to load tray icon: " + reason;
}

}  // namespace nemla
