// Opening URLs and revealing files with the desktop's own handlers, never
// through a shell; the pieces the opener service is made of.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::opener {

inline constexpr std::size_t kMaxUrlBytes = 8 * 1024;
inline constexpr int kFileManagerTimeoutMs = 2000;

// Whether `url` may be opened: a URL of at most kMaxUrlBytes without control
// characters or spaces, inside `scope`. The error names what is wrong (the scheme when it
// is out of scope).
Status check_url(const std::vector<std::string>& scope, const std::string& url);

// Starts a program with exactly these arguments (looked up on PATH, no shell)
// and does not wait for it; it is reaped without our help.
Status spawn_detached(const std::vector<std::string>& argv);

// The default launcher: the desktop's default application for the URL, else
// "xdg-open" with the URL as its one argument.
Status open_with_default_handler(const std::string& url);

// Checks a path for revealing: absolute, and something exists there. Returns
// the URI of the item.
Result<std::string> item_uri(const std::string& path);
// The URI of the folder that holds the item at `path`.
std::string folder_uri(const std::string& path);
// Asks the desktop's file manager over the session bus to show the item.
Status show_in_file_manager(const std::string& uri);

// The page script that sends qualifying link clicks to opener.open_url.
std::string link_interception_script();

}  // namespace platform::opener
