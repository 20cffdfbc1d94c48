/*
 * Routes a page command by name and answers it through the responder. The badge command is handled
 * here: its count is read from the JSON arguments, applied to the tray and acknowledged with null.
 * The secret commands are passed on whole to handle_secret_command.
 */
#include "commands.h"

#include <limits>

#include "tray.h"

namespace nemla {

namespace {

platform::Error argument_error(const char* command, const char* name, const char* expected) {
  return platform::make_error(std::string("invalid argument \"") + name + "\" of command \"" + command +
                              "\": expected " + expected);
}

void run_update_tray_badge(HostContext& host, const platform::CommandRequest& request,
                           const platform::Responder& respond) {
  const std::optional<std::uint32_t> count = read_badge_count(request.args);
  if (!count) {
    respond(argument_error("update_tray_badge", "count", "an unsigned 32-bit integer"));
    return;
  }
  // Before the set-up step there is no application: the badge is left alone, but the caller still
  // gets its null answer.
  if (host.app != nullptr) update_tray_badge(*host.app, *count);
  respond(platform::Json(nullptr));
}

}  // namespace

std::optional<std::uint32_t> read_badge_count(const platform::Json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find("count");
  if (it == args.end()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Compared at 64 bits before narrowing: 4294967295 is accepted, while 4294967296 would wrap to 0
  // and is refused instead.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= max) return static_cast<std::uint32_t>(value);
  } else if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    // The sign is tested before the cast, as -1 would turn into a huge unsigned value.
    if (value >= 0 && static_cast<std::uint64_t>(value) <= max) return static_cast<std::uint32_t>(value);
  }
  // Floats (2.5, also 5.0), strings, booleans, null and out-of-range values.
  return std::nullopt;
}

bool dispatch_command(HostContext& host, const platform::CommandRequest& request,
                      const platform::Responder& respond) {
  if (request.name == "update_tray_badge") {
    run_update_tray_badge(host, request, respond);
    return true;
  }
  if (request.name == "protect_secret" || request.name == "unprotect_secret") {
    handle_secret_command(host, request, respond);
    return true;
  }
  // The responder has not been called on this path, so the answer is left to the caller.
  return false;
}

}  // namespace nemla
