#include "web_tuning.h"

#include <cstdio>
#include <cstdlib>

namespace platform::gtk {

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_named(std::string_view value) {
  if (value == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (value == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  if (value == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  return std::nullopt;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
  static const WebKitHardwareAccelerationPolicy policy = [] {
    const char* value = std::getenv("NEMLA_WEBVIEW_GPU");
    if (value == nullptr || *value == '\0') return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (auto named = acceleration_policy_named(value)) return *named;
    std::fprintf(stderr, "nemla platform: NEMLA_WEBVIEW_GPU=%s is not never, on-demand or always; using never\n",
                 value);
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }();
  return policy;
}

}  // namespace platform::gtk
