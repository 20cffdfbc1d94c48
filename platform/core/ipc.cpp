// Page-call messages and native-to-page event delivery.
#include "platform/ipc.h"

#include <algorithm>
#include <cstddef>

#include "script_json.h"

namespace platform {

using nlohmann::json;

// Counts brackets in one pass without checking that they pair up; those inside strings are
// skipped. For {"a":[1,"]"]} the result is 2, as the quoted bracket closes nothing.
std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

// '<', '>', '&', U+2028 and U+2029 can only occur inside JSON strings, where
// their \u escapes mean the same.
std::string script_safe_json(const nlohmann::json& value) {
  // With ensure_ascii off, U+2028 and U+2029 come out as raw UTF-8 for the loop below to replace;
  // the replace handler keeps dump from throwing on invalid UTF-8.
  const std::string raw = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
             (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Size and depth are checked on the raw text first, so json::parse builds no tree for input beyond
// either limit; a text exactly at a limit passes.
Result<PageCall> parse_page_call(std::string_view text) {
  if (text.size() > kMaxPageCallBytes) return make_error("page call too large");
  if (json_nesting_depth(text) > kMaxJsonNestingDepth) return make_error("page call nested too deeply");
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return make_error("page call is not valid JSON");
  if (!message.is_object()) return make_error("page call is not an object");

  PageCall call;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return make_error("page call without a command name");
  }
  call.cmd = cmd->get<std::string>();

  // Missing and null both become {}, so a handler can look up names in args at once.
  auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    call.args = json::object();
  } else if (args->is_object()) {
    call.args = std::move(*args);
  } else {
    return make_error("arguments of \"" + call.cmd + "\" must be an object");
  }

  // Unlike args, a null key is refused; a missing one leaves call.key as it was constructed.
  auto key = message.find("key");
  if (key != message.end()) {
    if (!key->is_string()) return make_error("page call key must be a string");
    call.key = key->get<std::string>();
  }
  return call;
}

std::string event_delivery_script(const std::string& event, const nlohmann::json& payload,
                                  const std::string& source) {
  json message = {
      {"event", event}, {"payload", payload}, {"source", source.empty() ? json(nullptr) : json(source)}};
  // The && makes the script do nothing in a page without the __NEMLA__ object, instead of
  // throwing.
  return "window.__NEMLA__&&window.__NEMLA__.__deliver(" + script_safe_json(message) + ");";
}

}  // namespace platform
