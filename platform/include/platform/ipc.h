// Page-call messages: what a page posts to the native side, and the answers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace platform {

// A message from a page: {"cmd": "<name>", "args": {...}, "key": "<per-page key>"}.
// `args` defaults to an empty object and must be an object. Messages above
// kMaxPageCallBytes are refused before parsing.
struct PageCall {
  std::string cmd;
  nlohmann::json args;
  std::string key;
};

inline constexpr std::size_t kMaxPageCallBytes = 64u * 1024u * 1024u;

// Deeper nesting than any real call or stored value needs. JSON text nested deeper
// is refused before parsing, so that neither the parser nor later copies and
// serialisation recurse without bound.
inline constexpr std::size_t kMaxJsonNestingDepth = 256;

// The deepest nesting of arrays and objects in JSON text, strings skipped.
std::size_t json_nesting_depth(std::string_view text);

Result<PageCall> parse_page_call(std::string_view text);

// The script that delivers an event to a page's listeners. Built with a JSON
// encoder: nothing from the payload is pasted into script text unescaped.
std::string event_delivery_script(const std::string& event, const nlohmann::json& payload,
                                  const std::string& source);

}  // namespace platform
