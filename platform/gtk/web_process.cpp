#include "web_process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::gtk {

std::optional<WebProcessModel> web_process_model_named(std::string_view value) {
  if (value == "pop-ups") return WebProcessModel::PopupsApart;
  if (value == "shared") return WebProcessModel::SharedWithMain;
  if (value == "per-window") return WebProcessModel::PerWindow;
  return std::nullopt;
}

// Read at every window's creation (a handful per minute at most), so a test can switch it.
WebProcessModel web_process_model() {
  const char* value = std::getenv("NEMLA_WEBVIEW_PROCESS");
  if (value == nullptr || *value == '\0') return WebProcessModel::PopupsApart;
  if (auto named = web_process_model_named(value)) return *named;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    std::fprintf(stderr, "nemla platform: NEMLA_WEBVIEW_PROCESS=%s is not pop-ups, shared or per-window; using pop-ups\n",
                 value);
  }
  return WebProcessModel::PopupsApart;
}

}  // namespace platform::gtk
