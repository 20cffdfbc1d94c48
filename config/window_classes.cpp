// Which platform operations the pages of each window class may call, as data.
//
// Every operation below is permitted to the main window ("main"); the second column
// says whether the pop-up windows ("notif-*") may call it too. Operations of the
// platform that are not listed are refused in every window. Grants hold for local
// pages only; the command check refuses every call from a remote page.
#include "app_config.h"

namespace nemla {
namespace {

struct Grant {
  const char* operation;
  bool popups;  // also permitted to "notif-*"
};

constexpr bool kMainOnly = false;
constexpr bool kBoth = true;

constexpr Grant kGrants[] = {
    // application information
    {"app.name", kBoth},
    {"app.identifier", kBoth},
    {"app.version", kBoth},
    {"app.bundle_type", kBoth},
    {"app.platform_version", kBoth},
    {"app.listen", kBoth},
    {"app.unlisten", kBoth},
    // start at login
    {"autostart.is_enabled", kMainOnly},
    {"autostart.enable", kMainOnly},
    {"autostart.disable", kMainOnly},
    // link scheme: only the query of the current links
    {"deep_link.get_current", kMainOnly},
    // dialogs
    {"dialog.ask", kMainOnly},
    {"dialog.confirm", kMainOnly},
    {"dialog.message", kMainOnly},
    {"dialog.open", kMainOnly},
    {"dialog.save", kMainOnly},
    // events
    {"event.emit", kBoth},
    {"event.emit_to", kBoth},
    {"event.listen", kBoth},
    {"event.unlisten", kBoth},
    // images
    {"image.from_bytes", kBoth},
    {"image.from_path", kBoth},
    {"image.new", kBoth},
    {"image.rgba", kBoth},
    {"image.size", kBoth},
    // menus
    {"menu.new", kBoth},
    {"menu.create_default", kBoth},
    {"menu.append", kBoth},
    {"menu.prepend", kBoth},
    {"menu.insert", kBoth},
    {"menu.remove", kBoth},
    {"menu.remove_at", kBoth},
    {"menu.items", kBoth},
    {"menu.get", kBoth},
    {"menu.popup", kBoth},
    {"menu.set_as_app_menu", kBoth},
    {"menu.set_as_window_menu", kBoth},
    {"menu.set_as_help_menu_for_nsapp", kBoth},
    {"menu.set_as_windows_menu_for_nsapp", kBoth},
    {"menu.text", kBoth},
    {"menu.set_text", kBoth},
    {"menu.is_enabled", kBoth},
    {"menu.set_enabled", kBoth},
    {"menu.is_checked", kBoth},
    {"menu.set_checked", kBoth},
    {"menu.set_accelerator", kBoth},
    {"menu.set_icon", kBoth},
    // system notifications
    {"notification.is_permission_granted", kMainOnly},
    {"notification.request_permission", kMainOnly},
    {"notification.check_permissions", kMainOnly},
    {"notification.permission_state", kMainOnly},
    {"notification.notify", kMainOnly},
    {"notification.show", kMainOnly},
    {"notification.batch", kMainOnly},
    {"notification.cancel", kMainOnly},
    {"notification.get_pending", kMainOnly},
    {"notification.get_active", kMainOnly},
    {"notification.remove_active", kMainOnly},
    {"notification.create_channel", kMainOnly},
    {"notification.delete_channel", kMainOnly},
    {"notification.list_channels", kMainOnly},
    {"notification.register_action_types", kMainOnly},
    {"notification.register_listener", kMainOnly},
    // opener: open a URL (within the opener's scope) and reveal a file; not local paths
    {"opener.open_url", kMainOnly},
    {"opener.reveal_item_in_dir", kMainOnly},
    // paths
    {"path.basename", kBoth},
    {"path.dirname", kBoth},
    {"path.extname", kBoth},
    {"path.is_absolute", kBoth},
    {"path.join", kBoth},
    {"path.normalize", kBoth},
    {"path.resolve", kBoth},
    {"path.resolve_directory", kBoth},
    // process
    {"process.exit", kMainOnly},
    {"process.restart", kMainOnly},
    // resources
    {"resources.close", kBoth},
    // store
    {"store.load", kMainOnly},
    {"store.get_store", kMainOnly},
    {"store.get", kMainOnly},
    {"store.set", kMainOnly},
    {"store.has", kMainOnly},
    {"store.delete", kMainOnly},
    {"store.clear", kMainOnly},
    {"store.reset", kMainOnly},
    {"store.keys", kMainOnly},
    {"store.values", kMainOnly},
    {"store.entries", kMainOnly},
    {"store.length", kMainOnly},
    {"store.reload", kMainOnly},
    {"store.save", kMainOnly},
    // tray
    {"tray.new", kBoth},
    {"tray.get_by_id", kBoth},
    {"tray.remove_by_id", kBoth},
    {"tray.set_icon", kBoth},
    {"tray.set_icon_as_template", kBoth},
    {"tray.set_menu", kBoth},
    {"tray.set_show_menu_on_left_click", kBoth},
    {"tray.set_temp_dir_path", kBoth},
    {"tray.set_title", kBoth},
    {"tray.set_tooltip", kBoth},
    {"tray.set_visible", kBoth},
    // updater
    {"updater.check", kMainOnly},
    {"updater.download", kMainOnly},
    {"updater.install", kMainOnly},
    {"updater.download_and_install", kMainOnly},
    // web views: pop-ups may do all but create a window
    {"webview.create_webview_window", kMainOnly},
    {"webview.get_all_webviews", kBoth},
    {"webview.webview_position", kBoth},
    {"webview.webview_size", kBoth},
    {"webview.internal_toggle_devtools", kBoth},
    // windows: queries
    {"window.get_all_windows", kBoth},
    {"window.available_monitors", kBoth},
    {"window.current_monitor", kBoth},
    {"window.primary_monitor", kBoth},
    {"window.monitor_from_point", kBoth},
    {"window.cursor_position", kBoth},
    {"window.inner_position", kBoth},
    {"window.outer_position", kBoth},
    {"window.inner_size", kBoth},
    {"window.outer_size", kBoth},
    {"window.scale_factor", kBoth},
    {"window.theme", kBoth},
    {"window.title", kBoth},
    {"window.is_always_on_top", kBoth},
    {"window.is_closable", kBoth},
    {"window.is_decorated", kBoth},
    {"window.is_enabled", kBoth},
    {"window.is_focused", kBoth},
    {"window.is_fullscreen", kBoth},
    {"window.is_maximizable", kBoth},
    {"window.is_maximized", kBoth},
    {"window.is_minimizable", kBoth},
    {"window.is_minimized", kBoth},
    {"window.is_resizable", kBoth},
    {"window.is_visible", kBoth},
    // windows: actions of both classes
    {"window.show", kBoth},
    {"window.hide", kBoth},
    {"window.close", kBoth},
    {"window.set_position", kBoth},
    {"window.set_size", kBoth},
    {"window.internal_toggle_maximize", kBoth},
    // windows: actions of the main window only
    {"window.create", kMainOnly},
    {"window.set_focus", kMainOnly},
    {"window.minimize", kMainOnly},
    {"window.maximize", kMainOnly},
    {"window.unmaximize", kMainOnly},
    {"window.toggle_maximize", kMainOnly},
    {"window.start_dragging", kMainOnly},
};

}  // namespace

std::vector<platform::WindowClass> window_classes() {
  platform::WindowClass main{"main", {}};
  platform::WindowClass popups{"notif-*", {}};
  for (const Grant& g : kGrants) {
    main.permitted_operations.insert(g.operation);
    if (g.popups) popups.permitted_operations.insert(g.operation);
  }
  // A pop-up shows, hides, closes, moves and resizes itself only, and leaves the
  // tray badge to the main window.
  popups.own_window_operations = {"window.show",         "window.hide",     "window.close",
                                  "window.set_position", "window.set_size", "window.internal_toggle_maximize"};
  popups.host_commands = false;
  return {std::move(main), std::move(popups)};
}

std::vector<std::string> open_url_scope() { return {"mailto:*", "tel:*", "http://*", "https://*"}; }

}  // namespace nemla
