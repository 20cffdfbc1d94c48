// The tray icon as a StatusNotifierItem on the session bus, which today's desktops
// host: icon and tooltip as ARGB32 pixmaps, Activate for a left click, the menu
// over com.canonical.dbusmenu. The item registers with the watcher whenever one is
// present, and tells its owner when it starts or stops being hosted.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "dbus_menu.h"
#include "platform/app.h"

namespace platform::gtk {

struct StatusNotifierCallbacks {
  std::function<void(const TrayEvent&)> on_click;
  std::function<void(const std::string& menu_id)> on_menu;
  // The watcher appeared (true) or went away (false).
  std::function<void(bool present)> on_watcher;
  // A host asked for the menu without drawing it itself.
  std::function<void()> on_context_menu;
};

class StatusNotifierItem {
 public:
  // Connects to the session bus, exports the item and its menu and starts watching
  // for the watcher. Fails when there is no session bus.
  static Result<std::unique_ptr<StatusNotifierItem>> create(const TraySettings& settings,
                                                            StatusNotifierCallbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_icon(const Image& image);
  void set_tooltip(const std::string& text);
  void set_visible(bool visible);

  // Registered with a watcher that has a host: the item is on screen.
  bool hosted() const { return registered_ && host_present_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierItem(const TraySettings& settings, StatusNotifierCallbacks callbacks);
  Status start(GDBusConnection* bus);
  void watcher_appeared();
  void watcher_vanished();
  void registered(bool ok);
  void read_host_state();
  void signal(const char* name, GVariant* args);
  GVariant* property(const char* name) const;

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError** error, gpointer self);

  std::string id_;
  std::string title_;
  std::string tooltip_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), owned
  bool active_ = true;
  StatusNotifierCallbacks callbacks_;
  DbusMenu menu_;

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint registration_ = 0;
  guint watch_ = 0;
  guint host_signals_[2] = {0, 0};
  GCancellable* cancel_ = nullptr;
  bool registered_ = false;
  bool host_present_ = false;
};

// The pixmaps of an image for a tray host: ARGB32 in network byte order, in a few
// sizes no larger than the image (hosts pick the one that fits).
GVariant* tray_pixmaps(const Image& image);

}  // namespace platform::gtk
