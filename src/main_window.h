// Helpers for the main window "main", which the host looks up by label when it
// needs it.
#pragma once

#include "platform/app.h"

namespace nemla {

inline constexpr const char* kMainWindow = "main";

// Shows window "main" and then focuses it; a missing window or a failure of
// either step is ignored. A minimised window stays minimised.
void show_and_focus_main(platform::App& app);

// The main window never closes: a close request is cancelled and the window
// hidden, so the page keeps running behind the tray. Other events pass.
void handle_main_window_close(platform::App& app, platform::WindowEvent& event);

// Installs handle_main_window_close on window "main"; fails when it is missing.
platform::Status install_close_to_hide(platform::App& app);

}  // namespace nemla
