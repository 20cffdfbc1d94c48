// The configuration record: every value is a constant of the program.
#include "app_config.h"

#include <utility>

namespace nemla {
namespace {

platform::AppIdentity identity() {
  platform::AppIdentity id;
  id.product_name = "Nemla Operator";
  id.version = app_version();
  id.identifier = "chat.nemla.operator";
  id.package_name = "nemla-operator";
  id.description = "Nemla.Chat Operator Desktop App";
  id.authors = "Nemla.Chat";
  return id;
}

// The only window created at start: hidden until the page shows it, frameless (the
// page draws its own title bar), centred.
platform::WindowSettings main_window() {
  platform::WindowSettings w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Nemla.Chat Operator";
  w.width = 1000;
  w.height = 700;
  w.min_width = 600;
  w.min_height = 400;
  w.centered = true;
  w.visible = false;
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = true;
  w.shadow = true;
  w.drag_drop = true;
  w.transparent = w.fullscreen = w.maximized = false;
  w.always_on_top = w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.content_protected = false;
  w.incognito = false;
  w.zoom_hotkeys = false;
  w.use_https_scheme = false;
  return w;
}

platform::SecuritySettings security() {
  platform::SecuritySettings s;
  s.content_security_policy.reset();
  s.freeze_prototype = false;
  s.asset_protocol = false;
  return s;
}

platform::UpdateSettings updates() {
  platform::UpdateSettings u;
  u.endpoints = {update_endpoint()};
  u.public_key = update_public_key();
  return u;
}

}  // namespace

platform::AppConfig build_app_config(platform::AssetTable assets) {
  platform::AppConfig c;
  c.identity = identity();
  c.main_window = main_window();
  c.security = security();
  c.global_page_api = true;
  c.updates = updates();
  c.deep_link.schemes = {"nemla-operator"};
  c.window_classes = window_classes();
  c.open_url_scope = open_url_scope();
  c.assets = std::move(assets);
  c.default_window_icon = default_window_icon();
  // Rendered by the build into <build>/icons (src/icons/make_icons.py --bundle); the
  // package installs the PNGs into the icon theme.
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.dev_server_url = "http://localhost:1420/";
  c.frontend_dir = "../dist";
  return c;
}

}  // namespace nemla
