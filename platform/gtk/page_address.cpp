/*
 * Decides by text alone which addresses belong to the local origin and what becomes of a
 * navigation. scheme_of is the shared base: local_page_uri uses it to refuse foreign addresses,
 * opens_externally to recognise the few schemes meant for the system. The functions keep no state,
 * and relative pages are completed before use, while judge_navigation expects full addresses.
 */
#include "page_address.h"

#include <algorithm>
#include <cctype>

#include "platform/assets.h"

namespace platform::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The scheme of an absolute URL ("https"), empty when `url` has none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(scheme);
}

bool is_blank_document(std::string_view url) { return url == "about:blank" || url == "about:srcdoc"; }

bool is_local_blob(std::string_view url) {
  constexpr std::string_view kBlob = "blob:";
  // A blob address carries its origin after the prefix, so the rest is judged like any other
  // address.
  return url.substr(0, kBlob.size()) == kBlob && is_local_url(url.substr(kBlob.size()));
}

}  // namespace

Result<std::string> local_page_uri(std::string_view page) {
  if (page.empty()) return make_error("a page address is required");
  if (is_local_url(page)) return std::string(page);
  // Besides schemes and "//host", backslashes and control characters are refused, because URL
  // parsers may read a backslash as a slash and drop tabs or newlines, which would change where
  // the address leads.
  const bool refused =
      !scheme_of(page).empty() || page.substr(0, 2) == "//" || page.find('\\') != std::string_view::npos ||
      std::any_of(page.begin(), page.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  if (refused) return make_error("\"" + std::string(page) + "\" is not a page of the local origin");
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  // At most one leading slash had to be removed, as "//" was refused above; "/a.html" and "a.html"
  // give the same address.
  return std::string(kLocalOrigin) + "/" + std::string(page);
}

bool opens_externally(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationVerdict judge_navigation(const NavigationRequest& request) {
  // New windows are settled first and are never followed, not even for a local page.
  if (request.new_window)
    return opens_externally(request.url) ? NavigationVerdict::OpenExternally : NavigationVerdict::Ignore;
  // A modified click on a local page falls through and is followed in place, while a plain click
  // on an https link ends in Ignore.
  if (request.link_with_modifier && opens_externally(request.url)) return NavigationVerdict::OpenExternally;
  if (is_local_url(request.url) || is_blank_document(request.url) || is_local_blob(request.url)) {
    return NavigationVerdict::Follow;
  }
  return NavigationVerdict::Ignore;
}

bool valid_window_label(std::string_view label) {
  // The length is counted in bytes, and the characters allowed below are single bytes.
  if (label.empty() || label.size() > 128) return false;
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
  });
}

}  // namespace platform::gtk
