// The command check every page call passes before anything runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"

namespace platform {

// Glob on window labels: '*' matches any run of characters (also none); every
// other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Platform operations are named "<module>.<operation>" ("window.show"); the
// host's own commands have no dot ("update_tray_badge").
bool is_platform_operation(std::string_view name);

enum class CheckOutcome {
  Permitted,
  HostCommand,     // not a platform operation: goes to the host's command handler
  RefusedRemote,   // the calling page is not a local page
  RefusedWindow,   // no window class of the caller's label permits the operation
};

struct CheckResult {
  CheckOutcome outcome;
  std::string error;  // names the operation when refused
  bool permitted() const { return outcome == CheckOutcome::Permitted || outcome == CheckOutcome::HostCommand; }
};

// A remote page may call nothing, the host's own commands included. `target` is
// the window that the call names (its "label" argument), empty for the caller's
// own; a class's own-window operations are refused for any other window.
CheckResult check_command(const std::vector<WindowClass>& classes, std::string_view name,
                          std::string_view label, bool local_page, std::string_view target = {});

// The opener's scope: patterns like "https://*" matched on the parsed URL's scheme.
bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url);

}  // namespace platform
