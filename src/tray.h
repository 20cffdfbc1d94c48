// The tray icon "main-tray": its menu, its click and menu handlers, and the
// unread badge that the page drives through `update_tray_badge`.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "icons.h"
#include "platform/app.h"

namespace nemla {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayTooltip = "Nemla.Chat Operator";

// The tray menu in display order.
platform::Menu tray_menu();

// The tray part of the set-up step: builds the menu and creates the tray icon
// with the logo. Fails when the logo cannot be decoded or the tray not created.
platform::Status setup_tray(platform::App& app, std::span<const std::uint8_t> logo_png = logo_icon_png);

// A left click, reported when the button is released, shows and focuses "main".
void handle_tray_click(platform::App& app, const platform::TrayEvent& event);

// Acts on the chosen menu item's id.
void handle_tray_menu(platform::App& app, const std::string& menu_id);

// The badge tooltip for an unread count.
std::string badge_tooltip(std::uint32_t count);

// Shows the logo (count 0) or the logo with the red dot and the count in the
// tooltip. Every failure is ignored: the badge is best effort.
void update_tray_badge(platform::App& app, std::uint32_t count);

}  // namespace nemla
