// Which web process a new window's view runs in. Every page of the program is on the
// local origin, so windows may share processes; the run-time switch
// NEMLA_WEBVIEW_PROCESS chooses how:
//   pop-ups     (default) the main window has a process of its own, and every other
//               window joins one process they share (the pop-ups' page work never holds
//               up the main page, and only the first open pop-up starts a process);
//   shared      every window joins the main window's process (least memory; each
//               pop-up's page start runs on the main page's thread);
//   per-window  every window has a process of its own.
#pragma once

#include <optional>
#include <string_view>

namespace platform::gtk {

enum class WebProcessModel { PopupsApart, SharedWithMain, PerWindow };

// The model a value of NEMLA_WEBVIEW_PROCESS names; nothing for an empty or unknown value.
std::optional<WebProcessModel> web_process_model_named(std::string_view value);

// NEMLA_WEBVIEW_PROCESS's model, else PopupsApart (an unknown value says so on standard
// error once).
WebProcessModel web_process_model();

}  // namespace platform::gtk
