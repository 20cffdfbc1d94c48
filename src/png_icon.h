// Decoding of the embedded tray images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/config.h"
#include "platform/result.h"

namespace nemla {

// The largest side a tray shows an icon at (the status-notifier pixmaps go up to it).
inline constexpr std::uint32_t kTrayIconSide = 128;

// Decodes PNG bytes into an RGBA image (8 bits a channel, rows top to bottom).
// With `max_side` above 0, an image larger than that is reduced while it is decoded,
// by the smallest whole factor that brings both sides to at most `max_side` (each
// pixel the average of its block, weighted by alpha): the full-size picture is never
// held in memory. On failure the error carries the decoder's own text.
platform::Result<platform::Image> load_png_icon(std::span<const std::uint8_t> png, std::uint32_t max_side = 0);

// "Failed to load tray icon: " followed by `reason`.
std::string format_tray_icon_error(const std::string& reason);

}  // namespace nemla
