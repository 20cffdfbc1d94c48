// Helpers for the main window "main", which the host looks up by label when it
// needs it.
#pragma once

#include "platform/app.h"

namespace nemla {

inline constexpr const char* kMainWindow = "main";

// Shows window "main", un-minimises it when it is minimised, and focuses it; a
// missing window or a failure of any step is ignored.
void show_and_focus_main(platform::App& app);

// Whether the tray icon "main-tray" is on screen (a tray host shows it).
bool tray_is_shown(platform::App& app);

// While the tray icon is shown the main window never closes: a close request is
// cancelled and the window hidden, so the page keeps running behind the tray.
// With no tray icon on screen the close request ends the program (exit code 0).
// Other events pass.
void handle_main_window_close(platform::App& app, platform::WindowEvent& event);

// Installs handle_main_window_close on window "main"; fails when it is missing.
platform::Status install_close_to_hide(platform::App& app);

}  // namespace nemla
