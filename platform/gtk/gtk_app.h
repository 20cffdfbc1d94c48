// The GTK 3 + WebKitGTK 4.1 backend's entry: builds the application from what the
// builder collected and runs it. No toolkit header here.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

namespace platform::gtk {

// In order: toolkit start, services started in registration order, the operation
// registry, the web context with the page protocol; once the event loop runs,
// window "main" from the configuration and the set-up step; then the loop until
// App::exit. Returns the exit code, or the error that kept the application from
// being built. A failed set-up step prints the set-up failure line and returns 1.
Result<int> run_gtk_app(AppBuilder::Parts& parts, AppConfig config, std::vector<std::string> args);

}  // namespace platform::gtk
