// The accessibility bus is asked for early: on a private session bus, a stand-in for its
// launcher sees the question once, without the caller waiting for the answer.
#include "accessibility_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.a11y.Bus'><method name='GetAddress'>"
    "<arg type='s' direction='out'/></method></interface></node>";

// Counts the questions. The registered object keeps a plain pointer to it, so it has to outlive
// the registration.
struct Launcher {
  int asked = 0;
};

// Called from the event loop, not from a D-Bus thread, so the counter needs no lock. The address
// in the reply leads nowhere, but it does complete the caller's request.
void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string(method) == "GetAddress") ++static_cast<Launcher*>(data)->asked;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "unix:path=/nonexistent-a11y"));
}

TEST(AccessibilityBus, AskedOnceWithoutWaitingForTheAnswer) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because starting the test bus changes this variable and the pointer from getenv may
  // not survive that.
  const std::string previous = saved != nullptr ? saved : "";
  // Accessibility clients take the address from this variable when it is set, and then have no
  // reason to ask on the bus.
  unsetenv("AT_SPI_BUS_ADDRESS");
  GTestDBus* session = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(session);

  GError* err = nullptr;
  // The second flag makes GDBus send the greeting that a message bus requires before it accepts
  // other messages.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(session), flags, nullptr, nullptr, &err);
  ASSERT_NE(bus, nullptr) << (err ? err->message : "");
  Launcher launcher;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  // Registered before the name is requested, so whoever finds the name on the bus also finds the
  // object. Its calls are delivered through the main context of this thread.
  const guint object = g_dbus_connection_register_object(bus, "/org/a11y/bus", node->interfaces[0], &vtable,
                                                         &launcher, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.a11y.Bus", 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  const gint64 before = g_get_monotonic_time();
  platform::gtk::warm_accessibility_bus();
  const gint64 returned = g_get_monotonic_time();
  // The launcher answers from this thread's event loop: the call cannot have waited for it.
  EXPECT_EQ(launcher.asked, 0);
  // The loop below iterates without blocking, so the deadline is tested even when no event
  // arrives. It ends at the first question or after ten seconds.
  const gint64 deadline = returned + 10 * G_USEC_PER_SEC;
  while (launcher.asked == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(launcher.asked, 1) << "the launcher was not asked within 10 s";
  // A coarse bound; the count of 0 right after the call is the sharper proof that it did not wait.
  EXPECT_LT(returned - before, 10 * G_USEC_PER_SEC);

  // Comes first in the clean-up, while the launcher that the object points to still exists.
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  g_test_dbus_down(session);
  g_object_unref(session);
  // Shutting the test bus down clears the variable, so the earlier address goes back afterwards
  // for later tests in this process. If there was none, it stays unset.
  if (!previous.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
}

}  // namespace
