// The tray icon on the toolkit's status icon: tooltip, RGBA image, a left-click
// handler and a menu on right click. Where no tray host runs (Xvfb) the icon is
// simply not shown.
#pragma once

#include <memory>

#include "platform/app.h"

namespace platform::gtk {

Result<std::unique_ptr<Tray>> make_status_icon_tray(TraySettings settings);

}  // namespace platform::gtk
