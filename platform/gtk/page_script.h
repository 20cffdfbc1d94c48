// The scripts every page of our windows gets at document start: the global page
// object with the window's label and per-page key, then the services' scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"

namespace platform::gtk {

// A fresh random key for one page load (32 hex digits).
std::string new_page_key();

// The global page object's script for one page of window `label`; `devtools` tells the
// page whether its web view's developer tools are enabled, `transparent` whether the
// window shows what is behind it where the page paints nothing.
std::string global_page_script(const std::string& label, const std::string& key, bool devtools = false,
                               bool transparent = false);

// Whether a page of window `label` may call any operation of the service named
// `service` (its operations are "<name, '-' written '_'>.<operation>").
bool may_call_service(const std::vector<WindowClass>& classes, std::string_view label, std::string_view service);

// Compares two keys in time independent of where they differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace platform::gtk
