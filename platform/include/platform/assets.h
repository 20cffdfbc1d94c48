// The page protocol's look-up of the embedded asset table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"

namespace platform {

// The fixed local origin every window's pages are served from.
inline constexpr std::string_view kLocalScheme = "nemla-app";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "nemla-app://localhost";

struct Asset {
  std::string served_path;  // the table key that was served ("/index.html" for a fall-back)
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Percent-decodes a path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view path);

// Decompresses one brotli stream; nullopt when it is not a complete valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size);

// Finds the entry with exactly this key ("/index.html"); nullptr when none.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key);

// Serves one request path (query and fragment already removed, or not: both are
// ignored) with the fall-backs: the path, path + ".html", path + "/index.html",
// then "/index.html". Decompresses on every call.
std::optional<Asset> get_asset(const AssetTable& table, std::string_view request_path);

// Content type by the requested path's extension and the content's leading bytes.
std::string content_type_for(std::string_view requested_path, const std::vector<std::uint8_t>& bytes);

// Whether `url` is on the local origin.
bool is_local_url(std::string_view url);

}  // namespace platform
