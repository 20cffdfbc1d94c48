/*
 * Makes blocking D-Bus method calls over one shared connection. Each call takes a reference from
 * connection, which opens or reopens the bus under the mutex, then waits for the reply with the
 * mutex released, so calls from several threads can overlap. Failures of either step come back as
 * errors, and a later call tries to connect again if there is no open connection.
 */
#include "notification_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform::dbus {

std::optional<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // D-Bus addresses reserve characters such as commas and semicolons, so the path is escaped
      // before it becomes a value.
      gchar* escaped = g_dbus_address_escape_value(path.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return std::nullopt;
}

SessionBus::~SessionBus() {
  if (conn_) g_object_unref(conn_);
}

Result<GDBusConnection*> SessionBus::connection() {
  std::lock_guard<std::mutex> lock(mu_);
  if (conn_ && g_dbus_connection_is_closed(conn_)) {
    g_object_unref(conn_);
    conn_ = nullptr;
  }
  if (!conn_) {
    auto address = session_bus_address();
    if (!address) return make_error("no session bus");
    GError* err = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    conn_ = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &err);
    if (!conn_) {
      std::string why = err ? err->message : "unknown error";
      g_clear_error(&err);
      return make_error("cannot connect to the session bus: " + why);
    }
    // Losing the bus must not end the process; the next call finds the connection closed and opens
    // another.
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
  }
  // The caller's own reference keeps the connection valid if another thread replaces conn_
  // meanwhile; the caller must unref it.
  return static_cast<GDBusConnection*>(g_object_ref(conn_));
}

Result<Variant> SessionBus::call(const char* name, const char* path, const char* interface,
                                 const char* method, GVariant* params, const char* reply_type,
                                 int timeout_ms) {
  // Takes ownership of a floating params at once, so that each path below releases it with one
  // unref, even when no connection is made.
  if (params) g_variant_ref_sink(params);
  auto conn = connection();
  if (!conn) {
    if (params) g_variant_unref(params);
    return conn.error();
  }
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(*conn, name, path, interface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (params) g_variant_unref(params);
  g_object_unref(*conn);
  if (!reply) {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error(why);
  }
  return Variant(reply);
}

}  // namespace platform::dbus
