/*
 * Turns logind's wake-up signal and the network monitor's changes into events for the main window.
 * follow_system_events gathers the two sources and hands them to a SystemEvents, whose static
 * callbacks get their object back from the user-data pointer and pass an event name and payload to
 * emit_. Both subscriptions hold that bare pointer, so the destructor must end them before the
 * object goes.
 */
#include "system_events.h"

#include "platform/trace.h"

namespace platform::gtk {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

}  // namespace

SystemEvents::SystemEvents(GDBusConnection* system_bus, GNetworkMonitor* monitor, Emit emit)
    : emit_(std::move(emit)) {
  if (system_bus) {
    // Takes a reference of its own, so follow_system_events can drop the caller's right after
    // construction.
    bus_ = G_DBUS_CONNECTION(g_object_ref(system_bus));
    sleep_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &SystemEvents::on_prepare_for_sleep, this, nullptr);
  }
  if (monitor) {
    monitor_ = G_NETWORK_MONITOR(g_object_ref(monitor));
    network_handler_ =
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(&SystemEvents::on_network_changed), this);
  }
}

SystemEvents::~SystemEvents() {
  if (bus_) {
    g_dbus_connection_signal_unsubscribe(bus_, sleep_subscription_);
    g_object_unref(bus_);
  }
  if (monitor_) {
    g_signal_handler_disconnect(monitor_, network_handler_);
    g_object_unref(monitor_);
  }
}

void SystemEvents::on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                        GVariant* parameters, gpointer self) {
  // g_variant_get needs the type to match its format string, so a signal of another shape is
  // dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  // Only the wake-up matters: before sleeping there is nothing to do.
  if (going_to_sleep) return;
  static_cast<SystemEvents*>(self)->emit_(kSystemResumedEvent, nullptr);
}

void SystemEvents::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  // gboolean is an int; the comparison makes it a real bool, so the payload holds true or false,
  // not a number.
  static_cast<SystemEvents*>(self)->emit_(kNetworkChangedEvent, Json{{"available", available == TRUE}});
}

std::unique_ptr<SystemEvents> follow_system_events(App& app) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    trace(std::string("system events: no system bus: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
  }
  // The lambda keeps `app` by reference, so the App must outlive the returned object.
  auto events = std::make_unique<SystemEvents>(
      bus, g_network_monitor_get_default(),
      [&app](const std::string& event, const Json& payload) { (void)app.emit_to("main", event, payload); });
  if (bus) g_object_unref(bus);
  return events;
}

}  // namespace platform::gtk
