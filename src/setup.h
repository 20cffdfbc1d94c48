// The set-up step: runs once when the event loop is ready and window "main" exists.
#pragma once

#include "platform/app.h"

namespace nemla {

// Builds the tray menu and the tray icon, then makes window "main" hide on a
// close request. Its error goes back to the platform, which ends the start.
platform::Status setup_app(platform::App& app);

}  // namespace nemla
