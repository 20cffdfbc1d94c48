// Opt-in diagnostics: when NEMLA_TRACE names a file, the platform appends one line
// per thing it did ("window.show main"). Never carries secrets.
#pragma once

#include <string>

namespace platform {

void trace(const std::string& line);
bool trace_enabled();

}  // namespace platform
