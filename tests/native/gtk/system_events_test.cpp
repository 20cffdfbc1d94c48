// The machine's news for the main window: logind's wake-up on a bus of the test's own (it
// owns logind's name there and sends PrepareForSleep), and the network monitor's change.
#include "system_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using platform::Json;
using platform::gtk::SystemEvents;

using Seen = std::vector<std::pair<std::string, Json>>;

GDBusConnection* session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return bus;
}

// Runs the default main context until `done()` or until the time runs out.
template <typename Done>
bool spin_until(Done done) {
  const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return done();
}

TEST(SystemEventsTest, WakingFromSleepIsToldOnceGoingToSleepIsNot) {
  GDBusConnection* listener_bus = session_bus();
  GDBusConnection* logind = session_bus();
  if (!listener_bus || !logind) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  // Only logind's name is heard: the test owns it on its bus.
  bool owned = false;
  const guint owner = g_bus_own_name_on_connection(
      logind, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
      nullptr);
  ASSERT_TRUE(spin_until([&] { return owned; }));

  Seen seen;
  SystemEvents events(listener_bus, nullptr, [&](const std::string& name, const Json& payload) {
    seen.emplace_back(name, payload);
  });
  // A match rule reaches the bus before the signals do: a ping through it first.
  g_dbus_connection_call_sync(listener_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                              nullptr, nullptr);
  auto prepare = [&](gboolean sleeping) {
    g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
  };
  prepare(TRUE);
  prepare(FALSE);
  ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
  // The sleep announcement came first and told nothing; a later wake-up is told again.
  prepare(FALSE);
  ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (Seen{{"system-resumed", nullptr}, {"system-resumed", nullptr}}));

  g_bus_unown_name(owner);
  g_object_unref(logind);
  g_object_unref(listener_bus);
}

TEST(SystemEventsTest, SleepSignalsFromAnotherSenderAreNotHeard) {
  GDBusConnection* listener_bus = session_bus();
  GDBusConnection* stranger = session_bus();
  if (!listener_bus || !stranger) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  Seen seen;
  SystemEvents events(
      listener_bus, g_network_monitor_get_default(),
      [&](const std::string& name, const Json& payload) { seen.emplace_back(name, payload); });
  g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", FALSE), nullptr);
  g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
  // The barrier: a network change told after it.
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen, (Seen{{"network-changed", Json{{"available", true}}}}));
  g_object_unref(stranger);
  g_object_unref(listener_bus);
}

TEST(SystemEventsTest, NetworkChangesAreToldWithWhetherTheNetworkIsAvailable) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  Seen seen;
  {
    SystemEvents events(nullptr, monitor, [&](const std::string& name, const Json& payload) {
      seen.emplace_back(name, payload);
    });
    g_signal_emit_by_name(monitor, "network-changed", FALSE);
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
  }
  // Gone: no longer told.
  g_signal_emit_by_name(monitor, "network-changed", TRUE);
  EXPECT_EQ(seen, (Seen{{"network-changed", Json{{"available", false}}},
                        {"network-changed", Json{{"available", true}}}}));
}

}  // namespace
