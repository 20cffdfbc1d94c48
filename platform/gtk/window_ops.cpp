// Window operations for pages. Arguments are objects; `label` names the window and
// defaults to the caller's.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "builtin_ops.h"
#include "monitor.h"
#include "op_args.h"
#include "window.h"

namespace platform::gtk {

namespace {

using WindowAction = std::function<Status(Window&)>;
using WindowQuery = std::function<Json(Window&)>;

// The returned handler owns `act` and runs it on each request. `target_window` gives a result
// holding a pointer, hence the double dereference; if the lookup fails, its error is the answer
// and `act` never runs.
OperationHandler action(WindowAction act) {
  return [act = std::move(act)](App& app, const CommandRequest& request, const Responder& respond) {
    auto window = target_window(app, request);
    if (!window) return respond(window.error());
    respond_status(respond, act(**window));
  };
}

// Same lookup as `action()`, but the value itself is the answer: an `ask` has no way to report a
// failure except through the JSON it returns.
OperationHandler query(WindowQuery ask) {
  return [ask = std::move(ask)](App& app, const CommandRequest& request, const Responder& respond) {
    auto window = target_window(app, request);
    if (!window) return respond(window.error());
    respond(ask(**window));
  };
}

// A query that needs the toolkit window behind the platform window.
OperationHandler gtk_query(std::function<Json(WebWindow&)> ask) {
  // Built on `query()`, so an unknown window is still answered with an error. A window of another
  // backend kind is not an error: the page gets null.
  return query([ask = std::move(ask)](Window& window) {
    WebWindow* web = as_web_window(&window);
    return web ? ask(*web) : Json(nullptr);
  });
}

// Passes the numbers on unconverted. `inner_size()` has already multiplied by the scale factor, so
// an 800 by 600 window at factor 2 arrives here as 1600 by 1200.
Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

// The window manager carries the change out later, so a success answer means it was asked for, not
// that the window has changed yet.
Status toggle_maximize(Window& w) { return w.is_maximized() ? w.unmaximize() : w.maximize(); }

void set_position(App& app, const CommandRequest& request, const Responder& respond) {
  auto window = target_window(app, request);
  if (!window) return respond(window.error());
  auto x = optional_number_arg(request.args, "x");
  auto y = optional_number_arg(request.args, "y");
  // Two levels to check: the outer result fails when the argument cannot be read, the inner
  // optional is empty when it is absent. The outer one has to be tested before `*x` is looked at.
  if (!x) return respond(x.error());
  if (!y) return respond(y.error());
  if (!*x || !*y) return respond(make_error("window.set_position needs x and y"));
  // `WebWindow` drops the fraction, so 10.9 becomes 10 and -10.9 becomes -10.
  respond_status(respond, (*window)->set_position({**x, **y}));
}

void set_size(App& app, const CommandRequest& request, const Responder& respond) {
  auto window = target_window(app, request);
  if (!window) return respond(window.error());
  auto width = optional_number_arg(request.args, "width");
  auto height = optional_number_arg(request.args, "height");
  if (!width) return respond(width.error());
  if (!height) return respond(height.error());
  if (!*width || !*height) return respond(make_error("window.set_size needs width and height"));
  // Range checks are left to the window: `WebWindow` refuses zero, negative and NaN sizes, then
  // rounds to whole units of at least 1, so 800.5 becomes 801 and 0.2 becomes 1.
  respond_status(respond, (*window)->set_size({**width, **height}));
}

// Answers with labels alone, which a page can pass back as `label` to the other operations.
void get_all_windows(App& app, const CommandRequest&, const Responder& respond) {
  Json labels = Json::array();
  for (Window* window : app.windows()) labels.push_back(window->label());
  respond(labels);
}

void monitor_from_point(App&, const CommandRequest& request, const Responder& respond) {
  auto x = optional_number_arg(request.args, "x");
  auto y = optional_number_arg(request.args, "y");
  // Unlike the setters above, an unreadable argument and an absent one share this message.
  if (!x || !y || !*x || !*y) return respond(make_error("window.monitor_from_point needs x and y"));
  respond(monitor_json(monitor_at(static_cast<int>(**x), static_cast<int>(**y))));
}

// Reads toolkit-wide settings, so the window does not affect the answer.
Json theme_of(WebWindow&) {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &theme, nullptr);
  // Either sign is enough: with the preference off, "Adwaita-dark" still gives dark and "Adwaita"
  // gives light.
  const bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark"));
  // `g_object_get` hands out a copy of the string, which is ours to free; the name must not be
  // used after this.
  g_free(theme);
  return dark ? "dark" : "light";
}

void add_actions(const AddOperation& add) {
  add("window.show", action([](Window& w) { return w.show(); }));
  add("window.hide", action([](Window& w) { return w.hide(); }));
  // Handlers may keep the window open, and the page is still answered with success.
  add("window.close", action([](Window& w) { return w.close(); }));
  add("window.set_focus", action([](Window& w) { return w.set_focus(); }));
  add("window.minimize", action([](Window& w) { return w.minimize(); }));
  add("window.maximize", action([](Window& w) { return w.maximize(); }));
  add("window.unmaximize", action([](Window& w) { return w.unmaximize(); }));
  add("window.toggle_maximize", action(toggle_maximize));
  add("window.internal_toggle_maximize", action(toggle_maximize));
  add("window.start_dragging", action([](Window& w) { return w.start_dragging(); }));
  // Registered without `action()` because these two read further arguments and look the window up
  // themselves.
  add("window.set_position", set_position);
  add("window.set_size", set_size);
}

void add_queries(const AddOperation& add) {
  add("window.is_visible", query([](Window& w) { return Json(w.is_visible()); }));
  add("window.is_focused", query([](Window& w) { return Json(w.is_focused()); }));
  add("window.is_maximized", query([](Window& w) { return Json(w.is_maximized()); }));
  add("window.is_minimized", query([](Window& w) { return Json(w.is_minimized()); }));
  add("window.inner_size", query([](Window& w) { return size_json(w.inner_size()); }));
  add("window.outer_size", query([](Window& w) { return size_json(w.outer_size()); }));
  add("window.inner_position", query([](Window& w) { return position_json(w.inner_position()); }));
  add("window.outer_position", query([](Window& w) { return position_json(w.outer_position()); }));
  add("window.scale_factor", query([](Window& w) { return Json(w.scale_factor()); }));
  add("window.title", query([](Window& w) { return Json(w.title()); }));
  add("window.get_all_windows", get_all_windows);
  // Comes from the last window-state event, so it follows the window manager rather than the
  // settings.
  add("window.is_fullscreen", gtk_query([](WebWindow& w) { return Json(w.is_fullscreen()); }));
  add("window.is_resizable", gtk_query([](WebWindow& w) { return Json(w.settings().resizable); }));
  // `gboolean` is an int: without the `bool` conversion the page would get 1 instead of true.
  add("window.is_closable",
      gtk_query([](WebWindow& w) { return Json(bool(gtk_window_get_deletable(w.gtk_window()))); }));
  add("window.is_enabled", gtk_query([](WebWindow& w) {
        return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window()))));
      }));
  add("window.is_decorated", gtk_query([](WebWindow& w) { return Json(w.settings().decorations); }));
  add("window.is_always_on_top", gtk_query([](WebWindow& w) { return Json(w.settings().always_on_top); }));
  // A fixed-size window reports false even when its settings allow maximizing.
  add("window.is_maximizable",
      gtk_query([](WebWindow& w) { return Json(w.settings().maximizable && w.settings().resizable); }));
  add("window.is_minimizable", gtk_query([](WebWindow& w) { return Json(w.settings().minimizable); }));
  add("window.theme", gtk_query(theme_of));
  add("window.current_monitor",
      gtk_query([](WebWindow& w) { return monitor_json(monitor_of(GTK_WIDGET(w.gtk_window()))); }));
  // The window is ignored, but `query()` still looks it up, so a bad label gives an error here.
  // The monitor list and cursor position below take no window at all.
  add("window.primary_monitor", query([](Window&) { return monitor_json(primary_monitor()); }));
  add("window.available_monitors",
      [](App&, const CommandRequest&, const Responder& respond) { respond(all_monitors_json()); });
  add("window.cursor_position",
      [](App&, const CommandRequest&, const Responder& respond) { respond(cursor_position_json()); });
  add("window.monitor_from_point", monitor_from_point);
}

}  // namespace

void add_window_operations(const AddOperation& add) {
  add_actions(add);
  add_queries(add);
}

}  // namespace platform::gtk
