/*
 * Escapes the body in one pass, so the ampersand of an entity just written is not escaped a second
 * time.
 */
#include "notification.h"

namespace platform::notification {

std::string escape_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform::notification
