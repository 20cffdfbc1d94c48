#include "main_window.h"

#include "tray.h"

namespace nemla {

void show_and_focus_main(platform::App& app) {
  platform::Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  (void)main->show();
  // Brought back to the operator: a minimised window would stay out of sight.
  if (main->is_minimized()) (void)main->unminimize();
  (void)main->set_focus();
}

bool tray_is_shown(platform::App& app) {
  platform::Tray* tray = app.tray(kTrayId);
  return tray != nullptr && tray->is_shown();
}

void handle_main_window_close(platform::App& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // Hidden with no tray icon on screen, the window could neither come back nor
  // the program be ended: then the close ends the program.
  if (!tray_is_shown(app)) {
    app.exit(0);
    return;
  }
  event.prevent_close();
  if (platform::Window* main = app.window(kMainWindow)) (void)main->hide();
}

platform::Status install_close_to_hide(platform::App& app) {
  platform::Window* main = app.window(kMainWindow);
  if (main == nullptr) return platform::make_error("window \"main\" not found");
  main->on_event([&app](platform::WindowEvent& event) { handle_main_window_close(app, event); });
  return {};
}

}  // namespace nemla
