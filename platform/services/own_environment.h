#pragma once
// Variables the console sets in its own environment for the toolkit and its web processes
// (the web engine's tuning), and the environment a program the console starts gets
// instead: the console's, without those settings, so that a browser opened from a link
// runs as it would from the desktop. A variable that was set before the console set it
// belongs to whoever started the console: it is never replaced, and it is passed on.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace platform::environment {

// Sets `name` to `value` unless the environment has `name` already; true when it did.
bool set_own(const char* name, const char* value);

// Takes `name` out of the environment again if set_own() put it there; else nothing.
void unset_own(const char* name);

// The names set_own() put into the environment and that are still the console's.
std::vector<std::string> own_names();

// This process's environment without own_names(), for starting another program
// (NULL-terminated; free with g_strfreev).
gchar** for_children();

// Removes own_names() from a launch context's environment, for the desktop's handlers.
void strip_own(GAppLaunchContext* context);

}  // namespace platform::environment
