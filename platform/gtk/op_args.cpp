/*
 * Reads typed values out of a page call's JSON arguments and finds the window a call is about.
 * Each reader returns either the value or an error that names the argument, so an operation can
 * pass the error straight to its responder. Arguments that are not a JSON object act as if they
 * were empty: find() then yields end().
 */
#include "op_args.h"

#include <cmath>

namespace platform::gtk {

namespace {
Error wrong_type(const char* name, const char* type) {
  return make_error(std::string("argument \"") + name + "\" must be " + type);
}
}  // namespace

Result<std::string> string_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  // Unlike in the optional readers, null counts as a wrong type here.
  if (it == args.end() || !it->is_string()) return wrong_type(name, "a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  // Absent and null both mean "not given", which differs from an empty string: that one is
  // returned as a value.
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return wrong_type(name, "a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<double>> optional_number_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<double>{};
  // The type is tested first because get<double>() throws on a value that is not a number.
  // Integers are accepted and converted.
  if (!it->is_number() || !std::isfinite(it->get<double>())) return wrong_type(name, "a number");
  const double value = it->get<double>();
  // The toolkit takes whole pixels as int: anything beyond this cannot be a place
  // or size on a screen, and would not fit once converted.
  if (value < -kMaxPixels || value > kMaxPixels) {
    return make_error(std::string("argument \"") + name + "\" is out of range (at most " +
                      std::to_string(static_cast<int>(kMaxPixels)) + " pixels either way)");
  }
  return std::optional<double>{value};
}

Result<std::optional<bool>> optional_bool_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<bool>{};
  if (!it->is_boolean()) return wrong_type(name, "true or false");
  return std::optional<bool>{it->get<bool>()};
}

Result<Window*> target_window(App& app, const CommandRequest& request) {
  auto label = optional_string_arg(request.args, "label");
  if (!label) return label.error();
  // Only an absent or null label falls back to the caller; a label that matches no window is an
  // error, never a fallback.
  const std::string name = label->value_or(request.caller.label);
  Window* window = app.window(name);
  if (window == nullptr) return make_error("window \"" + name + "\" not found");
  return window;
}

// Success still has to be answered, here with JSON null, or the page's call would stay open until
// the responder is dropped.
void respond_status(const Responder& respond, const Status& status) {
  if (status.ok())
    respond(Json(nullptr));
  else
    respond(status.error());
}

}  // namespace platform::gtk
