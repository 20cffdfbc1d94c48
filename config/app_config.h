// The program's configuration record and the data it is built from: identity,
// the main window, the permitted operations per window class, the open-URL scope
// and the embedded front end.
#pragma once

#include <string>
#include <vector>

#include "platform/config.h"

namespace nemla {

// The asset table generated at build time from the front end's build output.
platform::AssetTable embedded_asset_table();

// The record the platform is built from. No error result; runs on its own thread.
platform::AppConfig build_app_config(platform::AssetTable assets);

// "main" (148 operations) and "notif-*" (93, a subset).
std::vector<platform::WindowClass> window_classes();

// "mailto:*", "tel:*", "http://*", "https://*".
std::vector<std::string> open_url_scope();

// Build settings.
const char* service_base_url();

// The release manifest's address (build setting NEMLA_UPDATE_ENDPOINT).
const char* update_endpoint();

// Base64 of the minisign public key file that verifies releases: the build setting
// NEMLA_UPDATE_PUBKEY, or else the key file config/update.pub built into the program.
std::string update_public_key();

// The program's version, as the build declares it.
const char* app_version();

// The 16 x 16 RGBA icon of every window that has none of its own.
platform::Image default_window_icon();

}  // namespace nemla
