// Start at login through an XDG autostart entry; the pieces the service is made of.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::autostart {

// One argument of an Exec line, quoted as desktop entries require when it holds
// a reserved character, with "%" doubled.
std::string quote_exec_arg(std::string_view arg);

// A value as a desktop entry string: backslash, newline, tab and carriage
// return escaped, and a leading space written as "\s".
std::string escape_string_value(std::string_view value);

// The whole entry for a program started as `argv` (absolute program path first).
std::string entry_text(const std::string& product_name, const std::vector<std::string>& argv);

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::string autostart_dir();

// The entry's path for an identifier (one path component).
Result<std::string> entry_path(const std::string& identifier);

// The running program's absolute path.
Result<std::string> program_path();

// Writes `text` to `path` through a temporary file and a rename, so the file is
// either the old one or the whole new one.
Status write_atomically(const std::string& path, const std::string& text);

// Whether an entry at `path` exists and is neither hidden nor switched off.
bool entry_enabled(const std::string& path);

}  // namespace platform::autostart
