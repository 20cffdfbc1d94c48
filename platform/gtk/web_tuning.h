// How the web views render, cache and hold memory: the hardware-acceleration policy of
// every view, the cache model and memory-pressure settings of the web context, the
// script engine's tiers in the web processes, with the run-time switches that override
// them.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// When a web process starts giving memory back: above a share of `limit_mib` it frees
// caches, above a larger share it also collects and drops compiled code; checked every
// `poll_seconds`. No limit (0): WebKit's own settings (a limit from the machine's memory).
struct MemoryPressure {
  unsigned limit_mib = 0;
  double poll_seconds = 0;
  bool operator==(const MemoryPressure&) const = default;
};

// The settings a value of NEMLA_WEBVIEW_MEMORY names: "off" (WebKit's own), "<MiB>" or
// "<MiB>:<seconds>"; nothing for an empty or malformed value.
std::optional<MemoryPressure> memory_pressure_named(std::string_view value);

// NEMLA_WEBVIEW_MEMORY's settings, else the default (WebKit's own).
MemoryPressure memory_pressure();

// The settings for the web context's web processes and the network process (null when
// WebKit's own apply); the caller frees them.
WebKitMemoryPressureSettings* new_memory_pressure_settings(const MemoryPressure& pressure);

// Which of the script engine's compiler tiers the web processes use.
enum class ScriptTiers {
  kAll,       // the engine's own choice: every tier
  kBaseline,  // interpreter and baseline compiler only
  kNone,      // the interpreter only
};

// The tiers a value of NEMLA_WEBVIEW_JIT names ("all", "baseline", "off"); nothing for an
// empty or unknown value.
std::optional<ScriptTiers> script_tiers_named(std::string_view value);

// NEMLA_WEBVIEW_JIT's tiers, else the default: baseline.
ScriptTiers script_tiers();

// The engine's options (environment variables that web processes read when they start)
// that select `tiers`; empty for kAll.
std::vector<std::pair<const char*, const char*>> script_tier_options(ScriptTiers tiers);

// Sets the environment of the web processes started from now on: the script tiers'
// options, each only where the environment does not set it already.
void prepare_web_process_environment();

// The toolkit's and WebKit's options (environment variables read when the toolkit starts
// and when the first web view is made) for views with the acceleration policy `policy`.
// With "never" nothing in this process draws with GL, yet the toolkit's start probed the
// GL driver for its visuals and the web context probed it again for the GL-based renderer
// it never uses then: with software GL that loaded and set up the driver twice before
// the first web process was started (about 0.1-0.2 s of the first screen). Both probes
// are turned off; the GL driver WebKit still loads for its own display comes later, once
// the web process runs. Empty for the other policies, which composite with GL.
std::vector<std::pair<const char*, const char*>> toolkit_options(WebKitHardwareAccelerationPolicy policy);

// Sets toolkit_options(acceleration_policy()) where the environment does not set them
// already. Runs before the toolkit starts and before any thread of the platform.
void prepare_toolkit_environment();

// Takes out again what prepare_toolkit_environment() set and only the toolkit's start
// reads (GDK_GL), so that programs the console starts later (a browser opening a link)
// do not inherit it. Runs right after the toolkit's start, before the services start.
void end_toolkit_start_environment();

}  // namespace platform::gtk
