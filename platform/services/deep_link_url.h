// Just enough URL reading for the desktop services: the scheme of an absolute
// URL, and whether a text could be a URL at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The scheme, in lower case, of a text that begins like an absolute URL: a
// letter, then letters, digits, "+", "-" or ".", then a colon. Nothing otherwise.
std::optional<std::string> url_scheme(std::string_view text);

// Whether the text holds a control character (below 0x20, or 0x7f).
bool has_control_chars(std::string_view text);

// An absolute URL with nothing a URL cannot hold (no spaces, no control characters).
bool is_plain_url(std::string_view text);

}  // namespace platform
