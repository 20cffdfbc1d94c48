// The tray icon: a StatusNotifierItem on the session bus, which today's desktops
// host, and the toolkit's XEmbed status icon as the fall-back while no
// StatusNotifierWatcher is present. Where neither is hosted (a bare X server, a
// desktop without a tray) the icon is not shown and `is_shown` says so.
#pragma once

#include <memory>

#include "platform/app.h"

namespace platform::gtk {

Result<std::unique_ptr<Tray>> make_desktop_tray(TraySettings settings);

}  // namespace platform::gtk
