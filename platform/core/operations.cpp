/*
 * Holds the names of the operations a page can ask the platform for, grouped by area, in one list
 * that is built once and handed out by reference. Every name has the form area.operation, and the
 * dot matters: is_platform_operation goes by it, so check_command looks up "window.show" in the
 * window classes, while a plain "show" would count as a host command. The list itself grants
 * nothing and runs nothing: permission comes from a class's permitted_operations, and handlers are
 * registered separately, as add_app_operations does.
 */
#include "platform/operations.h"

namespace platform {

// The reference stays valid until static objects are destroyed at exit, so callers may keep it,
// but not use it from destructors that run later. Names are listed by area rather than sorted, so
// a look-up needs a scan, not a binary search.
const std::vector<std::string>& operation_catalogue() {
  // Initialised on the first call, which the language guards against races, and const from then
  // on, so concurrent readers need no lock. Keep the comma after each name: adjacent string
  // literals join, so "app.name" "app.version" would become the single entry "app.nameapp.version"
  // without a compile error.
  static const std::vector<std::string> ops = {
      // application information
      "app.name", "app.identifier", "app.version", "app.bundle_type", "app.platform_version",
      "app.listen", "app.unlisten",
      // start at login
      "autostart.is_enabled", "autostart.enable", "autostart.disable",
      // link scheme
      "deep_link.get_current", "deep_link.register", "deep_link.unregister", "deep_link.is_registered",
      // dialogs
      "dialog.ask", "dialog.confirm", "dialog.message", "dialog.open", "dialog.save",
      // events
      "event.emit", "event.emit_to", "event.listen", "event.unlisten",
      // images
      "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
      // menus
      "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
      "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.set_as_app_menu",
      "menu.set_as_window_menu", "menu.set_as_help_menu_for_nsapp", "menu.set_as_windows_menu_for_nsapp",
      "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.is_checked",
      "menu.set_checked", "menu.set_accelerator", "menu.set_icon",
      // system notifications
      "notification.is_permission_granted", "notification.request_permission",
      "notification.check_permissions", "notification.permission_state", "notification.notify",
      "notification.show", "notification.batch", "notification.cancel", "notification.get_pending",
      "notification.get_active", "notification.remove_active", "notification.create_channel",
      "notification.delete_channel", "notification.list_channels", "notification.register_action_types",
      "notification.register_listener",
      // opener
      "opener.open_url", "opener.reveal_item_in_dir", "opener.open_path",
      // paths
      "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
      "path.resolve", "path.resolve_directory",
      // process
      "process.exit", "process.restart",
      // resources
      "resources.close",
      // store
      "store.load", "store.get_store", "store.get", "store.set", "store.has", "store.delete", "store.clear",
      "store.reset", "store.keys", "store.values", "store.entries", "store.length", "store.reload",
      "store.save",
      // tray
      "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
      "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
      "tray.set_tooltip", "tray.set_visible",
      // updater
      "updater.check", "updater.download", "updater.install", "updater.download_and_install",
      // web views
      "webview.create_webview_window", "webview.get_all_webviews", "webview.webview_position",
      "webview.webview_size", "webview.internal_toggle_devtools",
      // windows: queries
      "window.get_all_windows", "window.available_monitors", "window.current_monitor",
      "window.primary_monitor", "window.monitor_from_point", "window.cursor_position",
      "window.inner_position", "window.outer_position", "window.inner_size", "window.outer_size",
      "window.scale_factor", "window.theme", "window.title", "window.is_always_on_top",
      "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused",
      "window.is_fullscreen", "window.is_maximizable", "window.is_maximized", "window.is_minimizable",
      "window.is_minimized", "window.is_resizable", "window.is_visible",
      // windows: actions
      "window.show", "window.hide", "window.close", "window.set_position", "window.set_size",
      "window.internal_toggle_maximize", "window.create", "window.set_focus", "window.minimize",
      "window.maximize", "window.unmaximize", "window.toggle_maximize", "window.start_dragging",
      "window.set_title", "window.set_min_size", "window.set_decorations", "window.set_always_on_top",
      "window.center",
  };
  return ops;
}

}  // namespace platform
