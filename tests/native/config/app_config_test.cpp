#include "app_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>

#include <string>

namespace {

platform::AppConfig config() { return nemla::build_app_config(nemla::embedded_asset_table()); }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(AppConfig, Identity) {
  const auto c = config();
  EXPECT_EQ(c.identity.product_name, "Nemla Operator");
  EXPECT_EQ(c.identity.version, "1.7.0");
  EXPECT_EQ(c.identity.identifier, "chat.nemla.operator");
  EXPECT_EQ(c.identity.package_name, "nemla-operator");
  EXPECT_EQ(c.identity.description, "Nemla.Chat Operator Desktop App");
  EXPECT_FALSE(c.identity.authors.empty());
}

TEST(AppConfig, MainWindow) {
  const auto w = config().main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Nemla.Chat Operator");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 600);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"centered", w.centered, true},
      {"visible", w.visible, false},
      {"decorations", w.decorations, false},
      {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},
      {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},
      {"focus", w.focus, true},
      {"shadow", w.shadow, true},
      {"drag_drop", w.drag_drop, true},
      {"transparent", w.transparent, false},
      {"fullscreen", w.fullscreen, false},
      {"maximized", w.maximized, false},
      {"always_on_top", w.always_on_top, false},
      {"always_on_bottom", w.always_on_bottom, false},
      {"skip_taskbar", w.skip_taskbar, false},
      {"content_protected", w.content_protected, false},
      {"incognito", w.incognito, false},
      {"zoom_hotkeys", w.zoom_hotkeys, false},
      {"use_https_scheme", w.use_https_scheme, false},
  };
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
}

TEST(AppConfig, SecurityAndPageApi) {
  const auto c = config();
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_TRUE(c.global_page_api);
}

TEST(AppConfig, UpdatesDeepLinkAndScope) {
  const auto c = config();
  ASSERT_EQ(c.updates.endpoints.size(), 1u);
  const std::string& endpoint = c.updates.endpoints[0];
  EXPECT_EQ(endpoint, nemla::update_endpoint());
  EXPECT_TRUE(starts_with(endpoint, "https://")) << endpoint;
  EXPECT_TRUE(ends_with(endpoint, "/plimo/latest.json")) << endpoint;
  EXPECT_EQ(endpoint.find('{'), std::string::npos) << "no placeholders: " << endpoint;
  EXPECT_EQ(c.updates.public_key, nemla::update_public_key());
  EXPECT_EQ(c.updates.public_key.size(), 152u);
  EXPECT_EQ(c.deep_link.schemes, std::vector<std::string>{"nemla-operator"});
  EXPECT_EQ(c.open_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  ASSERT_EQ(c.window_classes.size(), 2u);
  EXPECT_EQ(c.window_classes[0].label_pattern, "main");
  EXPECT_EQ(c.window_classes[1].label_pattern, "notif-*");
}

TEST(AppConfig, PackagingAndDevelopmentSettings) {
  const auto c = config();
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.dev_server_url, "http://localhost:1420/");
  EXPECT_EQ(c.frontend_dir, "../dist");
}

// The build renders every bundle icon from our own artwork into <build>/icons: each
// listed file is there, in its format and at its size.
TEST(AppConfig, EveryBundleIconIsRenderedByTheBuild) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto be32 = [](const std::string& d, std::size_t at) {
    return (std::uint32_t(std::uint8_t(d[at])) << 24) | (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
  };
  const std::map<std::string, std::uint32_t> png_sizes = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& icon : config().bundle_icons) {
    SCOPED_TRACE(icon);
    const std::string data = read(std::string(NEMLA_BINARY_DIR) + "/" + icon);
    ASSERT_GE(data.size(), 24u) << "missing or empty";
    if (auto it = png_sizes.find(icon); it != png_sizes.end()) {
      EXPECT_EQ(data.substr(0, 8), "\x89PNG\r\n\x1a\n");
      EXPECT_EQ(be32(data, 16), it->second);
      EXPECT_EQ(be32(data, 20), it->second);
    } else if (icon.ends_with(".icns")) {
      EXPECT_EQ(data.substr(0, 4), "icns");
      EXPECT_EQ(be32(data, 4), data.size());
    } else {
      ASSERT_TRUE(icon.ends_with(".ico"));
      EXPECT_EQ(data.substr(0, 4), std::string("\0\0\1\0", 4));  // an icon resource
      EXPECT_GE(data[4], 1);                                          // with images
    }
  }
}

TEST(AppConfig, KeepsTheAssetTableItWasGiven) {
  const auto table = nemla::embedded_asset_table();
  const auto c = nemla::build_app_config(table);
  EXPECT_EQ(c.assets.entries, table.entries);
  EXPECT_EQ(c.assets.count, table.count);
  EXPECT_EQ(c.assets.script_hashes, table.script_hashes);
}

TEST(AppConfig, ServiceBaseUrlIsAnAbsoluteAddress) {
  const std::string url = nemla::service_base_url();
  EXPECT_TRUE(starts_with(url, "https://") || starts_with(url, "http://")) << url;
  EXPECT_GT(url.size(), std::string("https://").size());
}

// The 16 x 16 icon: a brand-coloured speech bubble with white dots on a clear ground.
TEST(AppConfig, DefaultWindowIcon) {
  const auto icon = config().default_window_icon;
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 16 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {15, 15}, {15, 14}, {0, 15}})
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  int brand = 0, white = 0, clear = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t* p = px(x, y);
      if (p[3] == 0) ++clear;
      if (p[3] == 255 && p[0] == 0x63 && p[1] == 0x66 && p[2] == 0xF1) ++brand;
      if (p[3] == 255 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) ++white;
    }
  }
  EXPECT_GT(brand, 80);  // most of the bubble
  EXPECT_GT(white, 0);   // the dots
  EXPECT_GT(clear, 40);  // corners and the space around the tail
  const std::uint8_t* tail = px(4, 13);
  EXPECT_GT(tail[3], 0) << "the tail under the bubble";
}

}  // namespace
