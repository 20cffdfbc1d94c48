// The console's own environment settings, kept apart from what programs it starts inherit.
#include "own_environment.h"


#include <algorithm>
#include <mutex>

namespace platform::environment {

namespace {

// Guards names() and makes "look, then set" one step among callers of this file.
std::mutex mutex;
std::vector<std::string>& names() {
  static std::vector<std::string> set;
  return set;
}

}  // namespace

bool set_own(const char* name, const char* value) {
  std::lock_guard lock(mutex);
  // A variable set to an empty text also counts as present, and so does one from an earlier
  // set_own() call.
  if (g_getenv(name) != nullptr) return false;
  if (!g_setenv(name, value, FALSE)) return false;
  auto& set = names();
  if (std::find(set.begin(), set.end(), name) == set.end()) set.emplace_back(name);
  return true;
}

void unset_own(const char* name) {
  std::lock_guard lock(mutex);
  auto& set = names();
  auto it = std::find(set.begin(), set.end(), name);
  if (it == set.end()) return;
  g_unsetenv(name);
  set.erase(it);
}

std::vector<std::string> own_names() {
  std::lock_guard lock(mutex);
  // Returns a copy, so callers walk the names without holding the lock.
  return names();
}

gchar** for_children() {
  gchar** env = g_get_environ();
  // The call may hand back a different array, so env must take its result.
  for (const auto& name : own_names()) env = g_environ_unsetenv(env, name.c_str());
  return env;
}

void strip_own(GAppLaunchContext* context) {
  for (const auto& name : own_names()) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace platform::environment
