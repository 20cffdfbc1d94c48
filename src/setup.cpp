#include "setup.h"

#include "main_window.h"
#include "tray.h"

namespace nemla {

platform::Status setup_app(platform::App& app) {
  if (platform::Status tray = setup_tray(app); !tray) return tray;
  return install_close_to_hide(app);
}

}  // namespace nemla
