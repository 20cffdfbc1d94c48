/*
 * Puts a URL through a chain of checks and returns the first failure; the size check comes first,
 * so the scans after it have bounded work.
 */
#include "deep_link_url.h"
#include "opener.h"
#include "platform/command_check.h"

namespace platform::opener {

Status check_url(const std::vector<std::string>& scope, const std::string& url) {
  // The limit itself passes: 8192 bytes are accepted, 8193 are not.
  if (url.size() > kMaxUrlBytes) {
    return make_error("the URL is too long (" + std::to_string(url.size()) + " bytes, at most " +
                      std::to_string(kMaxUrlBytes) + ")");
  }
  if (has_control_chars(url)) return make_error("the URL contains control characters");
  // A URL never holds a bare space (a browser would have written %20).
  if (url.find(' ') != std::string::npos) return make_error("the URL contains a space");
  auto scheme = url_scheme(url);
  if (!scheme) return make_error("the text to open is not a URL");
  // The scheme was found above, so the error message can name it.
  if (!url_in_scope(scope, url))
    return make_error("opening URLs of the scheme \"" + *scheme + "\" is not allowed");
  return {};
}

}  // namespace platform::opener
