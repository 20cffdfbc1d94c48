// Web-view operations for pages: new windows with a page of the local origin, and
// queries of the web views. Every window has exactly one web view with its label.
#include <webkit2/webkit2.h>

#include <string>

#include "builtin_ops.h"
#include "op_args.h"
#include "page_address.h"
#include "window.h"

namespace platform::gtk {

namespace {

// Reads the optional members of `args` into `s`; the first malformed one is the error.
Status read_geometry(const Json& args, WindowSettings& s) {
  struct NumberField {
    const char* name;
    std::optional<double>* target;
  };
  // Width and height are collected apart because their settings are plain values with defaults,
  // while the other targets are optionals that can be written directly.
  std::optional<double> width, height;
  const NumberField numbers[] = {{"width", &width},
                                 {"height", &height},
                                 {"x", &s.x},
                                 {"y", &s.y},
                                 {"minWidth", &s.min_width},
                                 {"minHeight", &s.min_height},
                                 {"maxWidth", &s.max_width},
                                 {"maxHeight", &s.max_height}};
  for (const auto& field : numbers) {
    // The result has two layers: the outer one fails for a malformed member, the inner one is
    // empty for an absent one. An absent member leaves its setting untouched.
    auto value = optional_number_arg(args, field.name);
    if (!value) return value.error();
    if (*value) *field.target = **value;
  }
  if (width) s.width = *width;
  if (height) s.height = *height;
  // Checks the final size, defaults included: {"width": 0} is refused, and {"height": 300} is
  // judged with the default width. Written as a negation, it refuses NaN too, for which every
  // comparison is false.
  if (!(s.width > 0 && s.height > 0)) return make_error("a window size must be positive");
  return {};
}

Status read_flags(const Json& args, WindowSettings& s) {
  struct BoolField {
    const char* name;
    bool* target;
  };
  const BoolField flags[] = {
      {"center", &s.centered},          {"resizable", &s.resizable},    {"decorations", &s.decorations},
      {"transparent", &s.transparent},  {"shadow", &s.shadow},          {"alwaysOnTop", &s.always_on_top},
      {"skipTaskbar", &s.skip_taskbar}, {"visible", &s.visible},        {"focus", &s.focus},
      {"maximized", &s.maximized},      {"fullscreen", &s.fullscreen},  {"closable", &s.closable},
      {"minimizable", &s.minimizable},  {"maximizable", &s.maximizable}};
  // A malformed flag stops the loop with the earlier ones already written to `s`;
  // window_settings_from then returns the error and drops `s`.
  for (const auto& field : flags) {
    auto value = optional_bool_arg(args, field.name);
    if (!value) return value.error();
    if (*value) *field.target = **value;
  }
  return {};
}

Result<WindowSettings> window_settings_from(const Json& args) {
  WindowSettings s;
  // Members are read in a fixed order (label, url, title, geometry, flags), so with several bad
  // ones the page hears of the first in that order. The label alone is required.
  auto label = string_arg(args, "label");
  if (!label) return label.error();
  if (!valid_window_label(*label)) return make_error("invalid window label \"" + *label + "\"");
  s.label = *label;
  auto url = optional_string_arg(args, "url");
  if (!url) return url.error();
  s.page = url->value_or("index.html");
  // Called only as a check: the address it makes is dropped, and s.page keeps the page as the
  // caller named it.
  if (auto page = local_page_uri(s.page); !page) return page.error();
  auto title = optional_string_arg(args, "title");
  if (!title) return title.error();
  s.title = title->value_or("");
  if (Status g = read_geometry(args, s); !g) return g.error();
  if (Status f = read_flags(args, s); !f) return f.error();
  return s;
}

// Each path responds once: with the first error, or with null when the window has been made.
void create_webview_window(App& app, const CommandRequest& request, const Responder& respond) {
  auto settings = window_settings_from(request.args);
  if (!settings) return respond(settings.error());
  auto window = app.create_window(*settings);
  if (!window) return respond(window.error());
  respond(Json(nullptr));
}

void get_all_webviews(App& app, const CommandRequest&, const Responder& respond) {
  // Starts as an array, so that without windows the answer is [] and not null.
  Json list = Json::array();
  for (Window* window : app.windows())
    list.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
  respond(list);
}

void toggle_devtools(App& app, const CommandRequest& request, const Responder& respond) {
  auto window = target_window(app, request);
  if (!window) return respond(window.error());
  // A window need not be a WebWindow for this cast, so null is answered with an error before the
  // view is used.
  WebWindow* web = as_web_window(*window);
  if (web == nullptr) return respond(make_error("no web view in window \"" + (*window)->label() + "\""));
  WebKitSettings* settings = webkit_web_view_get_settings(web->web_view());
  // Asked first, so that the page gets a reason instead of a toggle without effect.
  if (!webkit_settings_get_enable_developer_extras(settings)) {
    return respond(make_error("developer tools are turned off (NEMLA_DEVTOOLS=1 turns them on)"));
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(web->web_view());
  // The inspector has a web view of its own only once it has been opened, so a non-null one means
  // that this call should close it.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  respond(Json(nullptr));
}

// Makes a handler from a plain question about a window: the target is looked up first, and `ask`
// runs only when there is one. `ask` is moved into the handler, which outlives this call.
OperationHandler window_query(std::function<Json(Window&)> ask) {
  return [ask = std::move(ask)](App& app, const CommandRequest& request, const Responder& respond) {
    auto window = target_window(app, request);
    if (!window) return respond(window.error());
    respond(ask(**window));
  };
}

}  // namespace

// Queries that need only the window go through window_query; the operations that can fail in
// further ways, or need the whole app, have handlers of their own.
void add_webview_operations(const AddOperation& add) {
  add("webview.create_webview_window", create_webview_window);
  add("webview.get_all_webviews", get_all_webviews);
  add("webview.webview_position", window_query([](Window& w) {
        const Position p = w.inner_position();
        return Json{{"x", p.x}, {"y", p.y}};
      }));
  add("webview.webview_size", window_query([](Window& w) {
        const Size s = w.inner_size();
        return Json{{"width", s.width}, {"height", s.height}};
      }));
  add("webview.internal_toggle_devtools", toggle_devtools);
}

}  // namespace platform::gtk
