#include "web_tuning.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "own_environment.h"

namespace platform::gtk {

namespace {

// WebKit's own: a limit of 64 MiB polled every 5 s changed nothing measurable signed in
// and idle (the web process's memory is the live page, not caches it would give back).
constexpr MemoryPressure kDefaultPressure{};
// Without the optimising tiers the web process held about 4 MiB less signed in and idle,
// with the first screen and a mixed script workload as fast (short-lived pages never get
// hot enough for them, and their compiler threads compete at start). Measured again over
// the start, the memory, opening a 2,000-message chat and scrolling: with them, 2.5 MiB
// more, no faster start from spawn, the page's part of opening the chat a fifth faster,
// scrolling no better. Without any compiler it held about 10 MiB less but ran that
// workload about twice as slowly.
constexpr ScriptTiers kDefaultTiers = ScriptTiers::kBaseline;

// A whole number in [1, max] filling `text`.
std::optional<unsigned> whole_number(std::string_view text, unsigned max) {
  unsigned n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n == 0 || n > max) return std::nullopt;
  return n;
}

// The value the switch `name` names through `parse`, else `fallback`: for an unset or
// empty variable quietly, for a value `parse` does not take with a line saying so.
template <typename T, typename Parse>
T read_switch(const char* name, Parse parse, T fallback, const char* expected, const char* fallback_name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  if (std::optional<T> named = parse(value)) return *named;
  std::fprintf(stderr, "nemla platform: %s=%s is not %s; using %s\n", name, value, expected, fallback_name);
  return fallback;
}

}  // namespace

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_named(std::string_view value) {
  if (value == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (value == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  if (value == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  return std::nullopt;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
  static const WebKitHardwareAccelerationPolicy policy =
      read_switch("NEMLA_WEBVIEW_GPU", acceleration_policy_named, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                  "never, on-demand or always", "never");
  return policy;
}

std::optional<MemoryPressure> memory_pressure_named(std::string_view value) {
  if (value == "off") return MemoryPressure{};
  const auto colon = value.find(':');
  // Up to 1 TiB, and a day between checks.
  auto limit = whole_number(value.substr(0, colon), 1u << 20);
  if (!limit) return std::nullopt;
  MemoryPressure pressure{*limit, 0};
  if (colon != std::string_view::npos) {
    auto poll = whole_number(value.substr(colon + 1), 24 * 60 * 60);
    if (!poll) return std::nullopt;
    pressure.poll_seconds = *poll;
  }
  return pressure;
}

MemoryPressure memory_pressure() {
  return read_switch("NEMLA_WEBVIEW_MEMORY", memory_pressure_named, kDefaultPressure,
                     "off, <MiB> or <MiB>:<seconds>", "the default");
}

WebKitMemoryPressureSettings* new_memory_pressure_settings(const MemoryPressure& pressure) {
  if (pressure.limit_mib == 0) return nullptr;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, pressure.limit_mib);
  if (pressure.poll_seconds > 0) webkit_memory_pressure_settings_set_poll_interval(settings, pressure.poll_seconds);
  return settings;
}

std::optional<ScriptTiers> script_tiers_named(std::string_view value) {
  if (value == "all") return ScriptTiers::kAll;
  if (value == "baseline") return ScriptTiers::kBaseline;
  if (value == "off") return ScriptTiers::kNone;
  return std::nullopt;
}

ScriptTiers script_tiers() {
  return read_switch("NEMLA_WEBVIEW_JIT", script_tiers_named, kDefaultTiers, "all, baseline or off", "the default");
}

std::vector<std::pair<const char*, const char*>> script_tier_options(ScriptTiers tiers) {
  switch (tiers) {
    case ScriptTiers::kAll:
      return {};
    case ScriptTiers::kBaseline:
      return {{"JSC_useDFGJIT", "false"}, {"JSC_useFTLJIT", "false"}};
    case ScriptTiers::kNone:
      return {{"JSC_useJIT", "false"}};
  }
  return {};
}

std::vector<std::pair<const char*, const char*>> toolkit_options(WebKitHardwareAccelerationPolicy policy) {
  if (policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return {};
  return {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

void prepare_toolkit_environment() {
  for (const auto& [name, value] : toolkit_options(acceleration_policy())) environment::set_own(name, value);
}

void end_toolkit_start_environment() { environment::unset_own("GDK_GL"); }

void prepare_web_process_environment() {
  for (const auto& [name, value] : script_tier_options(script_tiers())) environment::set_own(name, value);
}

}  // namespace platform::gtk
