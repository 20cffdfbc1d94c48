// Decoding of the embedded tray images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/config.h"
#include "platform/result.h"

namespace nemla {

// Decodes PNG bytes into an RGBA image (8 bits a channel, rows top to bottom).
// On failure the error carries the decoder's own text.
platform::Result<platform::Image> load_png_icon(std::span<const std::uint8_t> png);

// "Failed to load tray icon: " followed by `reason`.
std::string format_tray_icon_error(const std::string& reason);

}  // namespace nemla
