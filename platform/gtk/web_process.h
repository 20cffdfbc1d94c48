// Which web process a new window's view runs in. Every page of the program is on the
// local origin, so by default every window after the main one joins the main window's
// web process (one process for the main page and all its pop-ups); the run-time switch
// NEMLA_WEBVIEW_PROCESS=per-window gives each window a process of its own instead.
#pragma once

#include <optional>
#include <string_view>

namespace platform::gtk {

enum class WebProcessModel { SharedWithMain, PerWindow };

// The model a value of NEMLA_WEBVIEW_PROCESS names ("shared", "per-window"); nothing
// for an empty or unknown value.
std::optional<WebProcessModel> web_process_model_named(std::string_view value);

// NEMLA_WEBVIEW_PROCESS's model, else SharedWithMain (an unknown value says so on
// standard error once).
WebProcessModel web_process_model();

}  // namespace platform::gtk
