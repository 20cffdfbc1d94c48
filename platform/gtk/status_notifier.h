// The tray icon as a StatusNotifierItem on the session bus, which today's desktops
// host: icon and tooltip as ARGB32 pixmaps, Activate for a left click, the menu
// over com.canonical.dbusmenu. The item registers with the watcher whenever one
// appears (again at every change of the watcher's owner), and tells its owner when
// what it knows changes: whether it is hosted, or still waiting to know.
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
  // `hosted()` or `undecided()` may have changed.
  std::function<void()> on_change;
  // A host asked for the menu without drawing it itself.
  std::function<void()> on_context_menu;
};

class StatusNotifierItem {
 public:
  // Connects to the session bus, exports the item and its menu and starts watching
  // for the watcher. Fails when there is no session bus.
  // `icon` stands for the settings' image.
  static Result<std::unique_ptr<StatusNotifierItem>> create(const TraySettings& settings, const Image& icon,
                                                            StatusNotifierCallbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_icon(const Image& image);
  void set_tooltip(const std::string& text);
  void set_visible(bool visible);

  // Registered with a watcher that has a host: the item is on screen.
  bool hosted() const { return registration_state_ == Registration::Done && host_known_ && host_present_; }
  // Not yet known whether the item will be hosted: the watcher's presence is not known
  // yet, or a registration is under way and has not been waiting for long
  // (`kRegistrationGraceMs`). A refused or late registration is decided: not hosted.
  bool undecided() const;
  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierItem(const TraySettings& settings, const Image& icon, StatusNotifierCallbacks callbacks);
  Status start(GDBusConnection* bus);
  enum class Registration { None, Pending, Late, Refused, Done };

  void watcher_appeared();
  void watcher_vanished();
  void end_attempt();
  void registered(bool ok, const std::string& why);
  void read_host_state();
  void changed();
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
  GCancellable* cancel_ = nullptr;   // everything this item started, cancelled when it goes
  GCancellable* attempt_ = nullptr;  // the registration under way, cancelled when the watcher goes
  guint grace_timer_ = 0;
  bool watcher_known_ = false;
  Registration registration_state_ = Registration::None;
  bool host_known_ = false;
  bool host_present_ = false;
};

// How long a registration may take before the item counts as not hosted for now (the
// XEmbed icon stands in); its answer still counts when it comes.
inline constexpr unsigned kRegistrationGraceMs = 5000;

// The pixmaps of an image for a tray host: ARGB32 in network byte order, in a few
// sizes no larger than the image (hosts pick the one that fits).
GVariant* tray_pixmaps(const Image& image);

}  // namespace platform::gtk
