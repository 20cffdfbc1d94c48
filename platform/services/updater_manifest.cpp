/*
 * Turns the text of a release manifest into a checked Manifest, and names the key under which this
 * build finds its own package there. parse_manifest reads the top-level fields and hands each
 * platform entry to parse_package. The first problem ends the parse with an error built by bad(),
 * so a caller never receives a half-filled Manifest.
 */
#include "updater_manifest.h"

#include <nlohmann/json.hpp>

namespace platform::updater {
namespace {

using nlohmann::json;

Error bad(const std::string& what) { return make_error("the release manifest is not valid: " + what); }

// A missing key and an explicit null both give an empty optional inside a successful result; the
// error side is kept for a value of another type.
Result<std::optional<std::string>> optional_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return bad(std::string("\"") + key + "\" must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<Package> parse_package(const std::string& name, const json& entry) {
  if (!entry.is_object()) return bad("platform \"" + name + "\" must be an object");
  auto url = entry.find("url");
  auto sig = entry.find("signature");
  if (url == entry.end() || !url->is_string() || url->get<std::string>().empty())
    return bad("platform \"" + name + "\" has no \"url\"");
  if (sig == entry.end() || !sig->is_string() || sig->get<std::string>().empty())
    return bad("platform \"" + name + "\" has no \"signature\"");
  return Package{url->get<std::string>(), sig->get<std::string>()};
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // check turns into an ordinary error.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return bad("it is not JSON");
  if (!doc.is_object()) return bad("it is not a JSON object");
  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return bad("\"version\" is missing");
  m.version = version->get<std::string>();
  auto semver = parse_semver(m.version);
  if (!semver) return bad("version \"" + m.version + "\" is not a semantic version");
  m.semver = *semver;
  auto notes = optional_string(doc, "notes");
  if (!notes) return notes.error();
  m.notes = notes->value_or("");
  auto date = optional_string(doc, "pub_date");
  if (!date) return date.error();
  m.pub_date = *date;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return bad("\"platforms\" is missing");
  // One malformed entry refuses the whole manifest, even when it belongs to a platform other than
  // this one.
  for (auto it = platforms->begin(); it != platforms->end(); ++it) {
    auto pkg = parse_package(it.key(), it.value());
    if (!pkg) return pkg.error();
    m.platforms[it.key()] = *pkg;
  }
  return m;
}

// The key must match both the manifest's "platforms" and the table in check_executable.
// "linux-unknown" is absent from that table, so such a build cannot install a package.
std::string current_platform_key() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#elif defined(__arm__)
  const char* arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  const char* arch = "riscv64";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

}  // namespace platform::updater
