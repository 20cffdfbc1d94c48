/*
 * Builds the script that sets up the page object and the random key a page must show with its
 * calls. The key goes into the script as part of a JSON argument, and keys_equal compares two keys
 * without revealing where they differ. may_call_service tells whether a window has any use for a
 * service's script.
 */
#include "page_script.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/command_check.h"
#include "script_json.h"

namespace platform::gtk {

extern const std::string_view kGlobalPageScript;  // generated from page-api/global.js

namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
    // stopped. Any failure throws; a partly filled key is never returned.
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n <= 0) throw std::runtime_error("no random bytes for a page key");
    done += static_cast<std::size_t>(n);
  }
}

// The function expression of global.js without trailing blanks or semicolons.
std::string_view global_function_source() {
  // The source gets wrapped in parentheses, where a trailing semicolon would be a syntax error.
  std::string_view src = kGlobalPageScript;
  while (!src.empty() && (src.back() == ';' || src.back() == '\n' || src.back() == '\r' ||
                          src.back() == ' ' || src.back() == '\t')) {
    src.remove_suffix(1);
  }
  return src;
}

}  // namespace

std::string new_page_key() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half comes first: byte 0xA7 becomes "a7", and 16 bytes make 32 characters.
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  return key;
}

std::string global_page_script(const std::string& label, const std::string& key, bool devtools, bool transparent) {
  const nlohmann::json init = {{"label", label}, {"key", key}, {"devtools", devtools}, {"transparent", transparent}};
  // The result has the form (function)({"label":"main",...}); so the function runs at once with
  // its settings as the argument.
  std::string script = "(";
  script += global_function_source();
  script += ")(";
  script += script_safe_json(init);
  script += ");";
  return script;
}

bool may_call_service(const std::vector<WindowClass>& classes, std::string_view label, std::string_view service) {
  std::string module(service);
  for (char& c : module)
    if (c == '-') c = '_';
  // The dot ends the module name, so "tray" matches "tray.create" but not "tray_menu.open". Dashes
  // became underscores above because operation names use those.
  module += '.';
  for (const WindowClass& window_class : classes) {
    // Every class whose pattern matches the label counts, not just the first; one permitted
    // operation is enough.
    if (!glob_match(window_class.label_pattern, label)) continue;
    for (const std::string& operation : window_class.permitted_operations)
      if (operation.starts_with(module)) return true;
  }
  return false;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are collected over the full length with no early exit, so the time taken does not
  // show how many leading characters were right.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace platform::gtk
