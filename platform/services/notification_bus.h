// The session bus as the desktop services use it: found from the environment
// (never started on demand), and method calls that always end within a time-out.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::dbus {

// $DBUS_SESSION_BUS_ADDRESS, else "unix:path=$XDG_RUNTIME_DIR/bus" when that
// socket exists; nothing when neither. A bus is never launched for us.
std::optional<std::string> session_bus_address();

// Owns a GVariant reference.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One connection to the session bus, opened on first use and opened again after
// it was closed. Safe to use from several threads.
class SessionBus {
 public:
  SessionBus() = default;
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Calls a method and waits at most `timeout_ms` for the reply.
  Result<Variant> call(const char* name, const char* path, const char* interface, const char* method,
                       GVariant* params, const char* reply_type, int timeout_ms);

 private:
  Result<GDBusConnection*> connection();  // a new reference
  std::mutex mu_;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace platform::dbus
