// Reading the arguments of page operations: typed look-ups with clear errors.
#pragma once

#include <optional>
#include <string>

#include "platform/app.h"

namespace platform::gtk {

// A required string argument.
Result<std::string> string_arg(const Json& args, const char* name);
// An optional string argument: nullopt when absent or null, an error when of another type.
Result<std::optional<std::string>> optional_string_arg(const Json& args, const char* name);
// The largest position or size, in pixels, that a page may ask for: the toolkit
// keeps window geometry in 16-bit coordinates on X11, and larger values only
// bring warnings and long stalls.
inline constexpr double kMaxPixels = 32'767;

// An optional finite number of pixels, from -kMaxPixels to kMaxPixels.
Result<std::optional<double>> optional_number_arg(const Json& args, const char* name);
// An optional boolean.
Result<std::optional<bool>> optional_bool_arg(const Json& args, const char* name);

// The window named by `label` in the arguments, else the caller's window.
Result<Window*> target_window(App& app, const CommandRequest& request);

// Answers with null on success, with the error otherwise.
void respond_status(const Responder& respond, const Status& status);

}  // namespace platform::gtk
