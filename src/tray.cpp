#include "tray.h"

#include "icons.h"
#include "main_window.h"
#include "png_icon.h"

namespace nemla {

platform::Menu tray_menu() {
  using platform::MenuEntry;
  return platform::Menu{{
      MenuEntry::item("open", "Открыть панель"),
      MenuEntry::sep(),
      MenuEntry::item("status_online", "\u25CF Онлайн"),
      MenuEntry::item("status_offline", "\u25CB Офлайн"),
      MenuEntry::sep(),
      MenuEntry::item("quit", "Выход"),
  }};
}

platform::Status setup_tray(platform::App& app, std::span<const std::uint8_t> logo_png) {
  platform::Menu menu = tray_menu();

  // Decoded at the largest size a tray shows: the 1024-pixel logo is never held whole.
  auto logo = load_png_icon(logo_png, kTrayIconSide);
  if (!logo) return platform::make_error(format_tray_icon_error(logo.error().message));

  platform::TraySettings settings;
  settings.id = kTrayId;
  settings.tooltip = kTrayTooltip;
  settings.icon = std::move(*logo);
  settings.menu = std::move(menu);
  settings.menu_on_left_click = false;
  settings.on_click = [&app](const platform::TrayEvent& event) { handle_tray_click(app, event); };
  settings.on_menu = [&app](const std::string& id) { handle_tray_menu(app, id); };

  auto tray = app.create_tray(std::move(settings));
  if (!tray) return tray.error();
  return {};
}

void handle_tray_click(platform::App& app, const platform::TrayEvent& event) {
  const bool left_release = event.kind == platform::TrayEventKind::Click &&
                            event.button == platform::MouseButton::Left &&
                            event.state == platform::ButtonState::Up;
  if (left_release) show_and_focus_main(app);
}

namespace {

// Status items speak through window "main"; without it nothing is emitted.
void emit_tray_action(platform::App& app, const char* action) {
  if (app.window(kMainWindow) == nullptr) return;
  (void)app.emit("tray-action", platform::Json(action));
}

}  // namespace

void handle_tray_menu(platform::App& app, const std::string& menu_id) {
  if (menu_id == "open") {
    show_and_focus_main(app);
  } else if (menu_id == "status_online") {
    emit_tray_action(app, "set_online");
  } else if (menu_id == "status_offline") {
    emit_tray_action(app, "set_offline");
  } else if (menu_id == "quit") {
    app.exit(0);
  }
}

std::string badge_tooltip(std::uint32_t count) {
  if (count == 0) return kTrayTooltip;
  return std::string(kTrayTooltip) + " (" + std::to_string(count) + " непрочитанных)";
}

void update_tray_badge(platform::App& app, std::uint32_t count) {
  platform::Tray* tray = app.tray(kTrayId);
  if (tray == nullptr) return;

  // Decoded on every call, at the tray's size; nothing is cached.
  auto image = load_png_icon(count == 0 ? logo_icon_png : unread_icon_png, kTrayIconSide);
  if (image) (void)tray->set_icon(*image);
  (void)tray->set_tooltip(badge_tooltip(count));
}

}  // namespace nemla
