// Where a web view may go: pages of the local origin stay in the window; new
// windows and modified link clicks to web, mail and phone addresses go to the
// opener service; nothing remote is ever shown in our web views.
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

class WebWindow;

void attach_navigation_policy(WebKitWebView* view, WebWindow* window);

}  // namespace platform::gtk
