// JSON text for script source: what the platform pastes into scripts it runs in
// pages (event deliveries, the injected page object's start values).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform {

// The value as JSON text that is also safe inside a script element and as a JS
// expression: no "</script>", no raw U+2028/U+2029; invalid UTF-8 becomes U+FFFD.
std::string script_safe_json(const nlohmann::json& value);

}  // namespace platform
