// The tray artwork, embedded in the executable at build time (see icons/).
#pragma once

#include <cstdint>
#include <span>

namespace nemla {

// The logo on a transparent background: PNG, 1024 x 1024, 8-bit RGBA.
extern const std::span<const std::uint8_t> logo_icon_png;

// The logo with the red unread dot in the lower right: PNG, 64 x 64, 8-bit RGBA.
extern const std::span<const std::uint8_t> unread_icon_png;

}  // namespace nemla
