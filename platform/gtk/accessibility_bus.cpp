/*
 * Opens a connection of its own to the session bus, sends one asynchronous call and returns; the
 * reply callback, run later by the main loop, discards the answer and releases the connection.
 */
#include "accessibility_bus.h"

#include <gio/gio.h>

#include "notification_bus.h"

namespace platform::gtk {

void warm_accessibility_bus() {
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') return;
  auto session = dbus::session_bus_address();
  if (!session) return;
  GError* err = nullptr;
  // As a message bus connection it sends Hello first, which a bus requires before it routes calls.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(session->c_str(), flags, nullptr, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return;  // WebKit finds no bus either, and says so itself
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // The answer itself is WebKit's business; the connection is kept until it is in.
  g_dbus_connection_call(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        g_clear_error(&error);
        // Drops the reference from the connect above; the callback also runs when the call failed,
        // so the connection is released either way.
        g_object_unref(source);
      },
      nullptr);
}

}  // namespace platform::gtk
