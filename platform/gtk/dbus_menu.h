// A flat menu exported over D-Bus (com.canonical.dbusmenu) for tray hosts that
// draw the menu themselves: the layout with item 0 as the root and the entries as
// items 1…n in order, and a "clicked" event reported with the entry's id.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/app.h"

namespace platform::gtk {

class DbusMenu {
 public:
  using ClickHandler = std::function<void(const std::string& menu_id)>;

  DbusMenu(Menu menu, ClickHandler on_click);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the menu at `path` on `bus`; the export ends with this object.
  Status export_on(GDBusConnection* bus, const char* path);

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError** error, gpointer self);

  bool known(int id) const;
  GVariant* item_properties(int id, GVariant* names) const;
  GVariant* layout(int id, int depth, GVariant* names) const;
  void clicked(int id);

  Menu menu_;
  ClickHandler on_click_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
};

}  // namespace platform::gtk
