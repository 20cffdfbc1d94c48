#include "main_window.h"

namespace nemla {

void show_and_focus_main(platform::App& app) {
  platform::Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  (void)main->show();
  (void)main->set_focus();
}

void handle_main_window_close(platform::App& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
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
