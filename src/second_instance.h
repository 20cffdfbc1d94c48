// A later start of the program hands its command line to the running instance:
// the main window comes forward and every sign-in link goes to the main page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace nemla {

// The program's link scheme with its separator: 17 bytes.
inline constexpr std::string_view kLinkPrefix = "nemla-operator://";

// True when `arg` starts with kLinkPrefix, byte for byte (no case folding, no
// trimming, no URL parsing).
bool is_forwarded_link(std::string_view arg);

// The script that hands `link` to the main page's hook, when the page has one:
// if(window.__handleDeepLink){window.__handleDeepLink("<link as JSON string>")}
std::string deep_link_hook_script(const std::string& link);

// Runs on the event-loop thread with a later start's arguments (program path
// first); `cwd` is not used. Never fails: every failure is dropped.
void handle_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace nemla
