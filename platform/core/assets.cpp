// The page protocol's look-up: request path -> table key -> decompressed bytes and
// content type. Nothing is read from disk and nothing is cached; every request
// decompresses its entry again.
//
// Key forming: the path is split on "/" after percent-decoding; empty parts and "."
// parts are dropped (so "//index.html" and "/./index.html" are "/index.html"). ".."
// parts are kept as literal text and never resolved: the key is only ever compared
// for exact equality with the table's keys, none of which contains "..", so such a
// path can only reach the final "/index.html" fall-back.
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Upper bound of one decompressed file; a body that would grow beyond it is treated
// as corrupt rather than allowed to exhaust memory.
constexpr std::size_t kMaxDecompressedBytes = 64u * 1024u * 1024u;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes after %XX escapes are resolved; a '%' not followed by two hex digits stays.
std::string unescape_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at `p`, or the length of its maximal
// ill-formed prefix as a negative number (at least 1 byte is always consumed).
int utf8_sequence(const unsigned char* p, std::size_t avail) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= avail) return -k;
    unsigned char c = p[k];
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

std::string to_valid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(p + i, bytes.size() - i);
    if (n > 0) {
      out.append(bytes, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view strip_query_and_fragment(std::string_view path) {
  auto cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

// "/" followed by the non-empty, non-"." parts of `path` joined by "/".
std::string form_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/index.html") : key;
}

// The normalised request path: query and fragment gone, decoded, one trailing and
// one leading "/" removed, empty meaning "index.html".
std::string normalise_request(std::string_view request_path) {
  std::string_view path = strip_query_and_fragment(request_path);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// ---- content types ---------------------------------------------------------------

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower-cased extension of the last path part ("" when it has none).
std::string extension_of(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return lower_ascii(name.substr(dot + 1));
}

const char* type_for_extension(const std::string& ext) {
  struct Pair {
    const char* ext;
    const char* type;
  };
  static constexpr Pair kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},       {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},        {"json", "application/json"},
      {"map", "application/json"},  {"png", "image/png"},       {"svg", "image/svg+xml"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},     {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},         {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},        {"txt", "text/plain"},
      {"csv", "text/csv"},          {"md", "text/markdown"},    {"xml", "application/xml"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"ogg", "audio/ogg"},       {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"zip", "application/zip"}, {"gz", "application/gzip"},
  };
  for (const Pair& p : kTypes)
    if (ext == p.ext) return p.type;
  return nullptr;
}

bool starts_with(const std::vector<std::uint8_t>& b, std::size_t at, std::string_view sig) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Binary formats recognised by their signature.
const char* sniff_binary(const std::vector<std::uint8_t>& b) {
  using namespace std::string_view_literals;
  if (starts_with(b, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(b, 0, "GIF87a"sv) || starts_with(b, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WEBP"sv)) return "image/webp";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WAVE"sv)) return "audio/wav";
  if (starts_with(b, 0, "\x00\x00\x01\x00"sv) || starts_with(b, 0, "\x00\x00\x02\x00"sv))
    return "image/x-icon";
  if (starts_with(b, 0, "wOFF"sv)) return "font/woff";
  if (starts_with(b, 0, "wOF2"sv)) return "font/woff2";
  if (starts_with(b, 0, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (starts_with(b, 0, "OTTO"sv)) return "font/otf";
  if (starts_with(b, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with(b, 0,
                  "\x00"
                  "asm"sv))
    return "application/wasm";
  if (starts_with(b, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (starts_with(b, 0, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(b, 0, "OggS\x00"sv)) return "audio/ogg";
  if (starts_with(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts_with(b, 4, "ftyp"sv)) return "video/mp4";
  return nullptr;
}

// HTML recognised by its first tag, after leading white space, ignoring case. The tag
// name must be followed by a space or ">" so "<brand" is not "<br".
bool sniff_html(const std::vector<std::uint8_t>& b) {
  static constexpr std::string_view kTags[] = {
      "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
      "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
  std::size_t i = 0;
  if (starts_with(b, 0, "\xEF\xBB\xBF")) i = 3;  // byte order mark
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  for (std::string_view tag : kTags) {
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = static_cast<char>(b[i + k]);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == tag[k];
    }
    char after = static_cast<char>(b[i + tag.size()]);
    if (same && (after == ' ' || after == '>' || tag == "<!--")) return true;
  }
  return false;
}

// Whether the leading bytes look like text (no control bytes other than white space).
bool looks_like_text(const std::vector<std::uint8_t>& b) {
  std::size_t n = std::min<std::size_t>(b.size(), 512);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = b[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) return false;
  }
  return true;
}

// The type for content requested under a path with extension `ext`: ".svg" by its
// extension, else recognised content, else the extension, else text or bytes.
std::string content_type_by(const std::string& ext, const std::vector<std::uint8_t>& bytes) {
  if (ext == "svg") return "image/svg+xml";
  if (const char* binary = sniff_binary(bytes)) return binary;
  if (sniff_html(bytes)) return "text/html";
  if (const char* by_ext = type_for_extension(ext)) return by_ext;
  return looks_like_text(bytes) ? "text/plain" : "application/octet-stream";
}

}  // namespace

std::string percent_decode(std::string_view path) { return to_valid_utf8(unescape_bytes(path)); }

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    std::size_t produced = chunk.size() - avail_out;
    if (out.size() + produced > kMaxDecompressedBytes) return std::nullopt;
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the end of the stream make the body invalid.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or input ended before the stream did.
    return std::nullopt;
  }
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // A plain scan: the table is small, and a table built by hand need not be sorted.
  for (std::size_t i = 0; i < table.count; ++i) {
    const AssetEntry& e = table.entries[i];
    if (e.path != nullptr && std::string_view(e.path) == key) return &e;
  }
  return nullptr;
}

std::optional<Asset> get_asset(const AssetTable& table, std::string_view request_path) {
  const std::string path = normalise_request(request_path);
  const std::string key = form_key(path);
  const std::string ext = extension_of(path);  // of the requested path, not the fall-back
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    const AssetEntry* entry = find_entry(table, candidate);
    if (entry == nullptr) continue;
    auto bytes = brotli_decompress(entry->body, entry->size);
    if (!bytes) continue;
    Asset asset;
    asset.served_path = candidate;
    asset.content_type = content_type_by(ext, *bytes);
    asset.bytes = std::move(*bytes);
    return asset;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view requested_path, const std::vector<std::uint8_t>& bytes) {
  return content_type_by(extension_of(strip_query_and_fragment(requested_path)), bytes);
}

bool is_local_url(std::string_view url) {
  if (url.size() < kLocalOrigin.size()) return false;
  for (std::size_t i = 0; i < kLocalOrigin.size(); ++i) {
    // Scheme and host compare without regard to ASCII case.
    char a = url[i], b = kLocalOrigin[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  if (url.size() == kLocalOrigin.size()) return true;
  // The authority must end right here: no port, no longer host name.
  char next = url[kLocalOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace platform
