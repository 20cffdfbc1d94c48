// The machine's own news for the pages: it woke from sleep, or its network changed. Either
// may leave the pages' connections open and dead; the main window is told, so that it can
// connect again at once instead of waiting for its connections to time out.
//
//   "system-resumed"  (payload null): logind's PrepareForSleep(false) on the system bus
//   "network-changed" ({available}): the network monitor's "network-changed"
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/app.h"

namespace platform::gtk {

inline constexpr const char* kSystemResumedEvent = "system-resumed";
inline constexpr const char* kNetworkChangedEvent = "network-changed";

class SystemEvents {
 public:
  using Emit = std::function<void(const std::string& event, const Json& payload)>;

  // Follows logind on `system_bus` and `monitor`'s changes (either may be null: not
  // followed) and reports through `emit`, on the thread of the default main context.
  SystemEvents(GDBusConnection* system_bus, GNetworkMonitor* monitor, Emit emit);
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

 private:
  static void on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint sleep_subscription_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  gulong network_handler_ = 0;
  Emit emit_;
};

// The system bus and the default network monitor, with the events sent to window "main".
// A machine without a system bus still gets the network's news.
std::unique_ptr<SystemEvents> follow_system_events(App& app);

}  // namespace platform::gtk
