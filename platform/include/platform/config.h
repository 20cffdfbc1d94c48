// The configuration record the application is built from. Filled by the program
// (config/), read by the platform: window creation, page protocol, command check,
// and the services that need identity, update or deep-link settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// An RGBA image, 8 bits a channel, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names data folders and the instance lock
  std::string package_name;
  std::string description;
  std::string authors;
};

struct WindowSettings {
  std::string label;
  std::string page;  // path on the local origin ("index.html", "notification.html?x=1")
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool centered = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool use_https_scheme = false;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none is set
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key file, Base64 of its two lines
};

struct DeepLinkSettings {
  std::vector<std::string> schemes;
};

// A label pattern ("main", "notif-*") and the platform operations its pages may call.
struct WindowClass {
  std::string label_pattern;
  std::set<std::string> permitted_operations;
  // Of those, the ones its pages may direct only at their own window.
  std::set<std::string> own_window_operations;
  // Whether its pages may call the host's own commands ("update_tray_badge").
  bool host_commands = true;
};

// One brotli-compressed file of the front end.
struct AssetEntry {
  const char* path;  // "/index.html"
  const std::uint8_t* body;
  std::size_t size;
};

struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;
  std::vector<std::string> script_hashes;  // "'sha256-…'" per script, in path byte order
};

struct AppConfig {
  AppIdentity identity;
  WindowSettings main_window;
  SecuritySettings security;
  bool global_page_api = true;
  UpdateSettings updates;
  DeepLinkSettings deep_link;
  std::vector<WindowClass> window_classes;
  std::vector<std::string> open_url_scope;  // "mailto:*", "tel:*", "http://*", "https://*"
  AssetTable assets;
  Image default_window_icon;
  std::vector<std::string> bundle_icons;
  std::string dev_server_url;
  std::string frontend_dir;
};

}  // namespace platform
