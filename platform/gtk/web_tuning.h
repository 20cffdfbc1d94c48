// How the web views render and cache: the hardware-acceleration policy of every view
// and the cache model of the web context, with the run-time switch that overrides the
// policy.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace platform::gtk {

// The policy a value of NEMLA_WEBVIEW_GPU names ("never", "on-demand", "always");
// nothing for an empty or unknown value.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_named(std::string_view value);

// NEMLA_WEBVIEW_GPU's policy, else the default: never. Where compositing runs through
// software GL (a virtual display, a machine without a GPU driver) the accelerated path
// painted the first screen later and held about 100 MiB more (the web process) than
// plain software painting; a machine with a real GPU may do better with "on-demand".
WebKitHardwareAccelerationPolicy acceleration_policy();

// The pages come from the program's own asset table and the service's replies are not
// cacheable: a memory cache sized for browsing buys nothing measurable here (same memory,
// start times within the noise), so the smallest model.
constexpr WebKitCacheModel kCacheModel = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;

}  // namespace platform::gtk
