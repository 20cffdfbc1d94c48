// Path operations for pages: plain string operations on POSIX paths (nothing is
// read from or written to the disk), plus the well-known folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::gtk {

std::string path_normalize(std::string_view path);  // "." for an empty path
std::string path_join(const std::vector<std::string>& parts);
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view strip_ext = {});
std::string path_extname(std::string_view path);  // without the dot; "" when none
bool path_is_absolute(std::string_view path);

// A well-known folder by name ("home", "temp", "appData", …) for the application
// `identifier`, from the environment's XDG variables.
Result<std::string> known_directory(std::string_view name, const std::string& identifier);

}  // namespace platform::gtk
