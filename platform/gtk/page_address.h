// Addresses of our pages and where a web view may go. Toolkit-free.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::gtk {

// The full address of a page of the local origin: "index.html" and
// "/notification.html?x=1" become "nemla-app://localhost/…"; an address already
// on the local origin stays. Anything else (another scheme, "//host", a
// backslash, an empty page) is refused.
Result<std::string> local_page_uri(std::string_view page);

// What a web view does with a navigation.
enum class NavigationVerdict { Follow, Ignore, OpenExternally };

struct NavigationRequest {
  std::string_view url;
  bool new_window = false;          // target "_blank", window.open
  bool link_with_modifier = false;  // a link clicked with Ctrl or Shift held
};

// Pages of the local origin (and blank documents) are followed; a new window or a
// modified link click to an http, https, mailto or tel address goes to the
// system's handler; everything else is not followed.
NavigationVerdict judge_navigation(const NavigationRequest& request);

// Whether the system's handler may be asked to open `url` (http, https, mailto, tel).
bool opens_externally(std::string_view url);

// Whether a window label is acceptable: 1 to 128 of A-Z a-z 0-9 - _ / :
bool valid_window_label(std::string_view label);

}  // namespace platform::gtk
