// System notifications through the desktop's notification server on the session
// bus; the pieces the service is made of.
#pragma once

#include <string>
#include <string_view>

namespace platform::notification {

// Bounds on every call to the notification server.
inline constexpr int kProbeTimeoutMs = 1000;   // is a server there, what can it do
inline constexpr int kNotifyTimeoutMs = 2000;  // show one notification

// The body as plain text for a server that reads body markup: "&", "<" and ">"
// become entities, so nothing in it is taken as a tag.
std::string escape_body(std::string_view text);

// The page-side replacement of window.Notification.
std::string page_script();

}  // namespace platform::notification
