// A window with one web view: toolkit window settings, the page scripts with the
// per-page key, window events for the host's handlers and for the pages.
#include "window.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gtk_backend.h"
#include "image.h"
#include "ipc_handler.h"
#include "navigation.h"
#include "page_address.h"
#include "page_script.h"
#include "platform/trace.h"
#include "web_tuning.h"

namespace platform::gtk {

namespace {

// The longest a window other than the main one waits for its page before it shows.
constexpr guint kShowAnywayMs = 2000;

bool devtools_enabled() {
  const char* value = std::getenv("NEMLA_DEVTOOLS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Automation for tests and benchmarks: NEMLA_TEST_SCRIPT names a script file that
// every page of every window runs once it has loaded, with the page's console written
// to standard output. Whoever sets the environment already controls the process, so
// this opens nothing that was closed.
const std::string& automation_script() {
  static const std::string script = [] {
    const char* path = std::getenv("NEMLA_TEST_SCRIPT");
    if (path == nullptr || *path == '\0') return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return script;
}

int logical(double value) { return value < 1 ? 1 : static_cast<int>(value + 0.5); }

// A frameless window keeps the toolkit's client-side shadow and resize borders:
// an empty title bar widget replaces the system frame.
void make_frameless(GtkWindow* window, bool shadow) {
  if (!shadow) {
    gtk_window_set_decorated(window, FALSE);
    return;
  }
  // A title bar widget that is never shown: the toolkit draws the window client-side
  // (shadow and resize borders where a compositor gives them) with no title bar at all.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(window, bar);
}

// A window that is not resizable keeps exactly its size: the window manager gets
// equal minimum and maximum sizes (left to the toolkit, it would take the page's
// natural size instead).
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// The minimum size is the content's (set on the web view, see set_content_minimum); the
// toolkit adds the frame and the shadow border around it.
void set_size_limits(GtkWindow* window, const WindowSettings& s) {
  if (!s.resizable) return pin_size(window, logical(s.width), logical(s.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (s.max_width || s.max_height) {
    geometry.max_width = s.max_width ? logical(*s.max_width) : G_MAXSHORT;
    geometry.max_height = s.max_height ? logical(*s.max_height) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void set_content_minimum(WebKitWebView* view, const WindowSettings& s) {
  if (!s.min_width && !s.min_height) return;
  gtk_widget_set_size_request(GTK_WIDGET(view), logical(s.min_width.value_or(1)),
                              logical(s.min_height.value_or(1)));
}

WebKitSettings* new_view_settings() {
  WebKitSettings* web = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web, devtools_enabled());
  webkit_settings_set_enable_write_console_messages_to_stdout(web,
                                                             devtools_enabled() || !automation_script().empty());
  // A page restored from the back-forward cache would carry a stale page key.
  webkit_settings_set_enable_page_cache(web, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
  webkit_settings_set_hardware_acceleration_policy(web, acceleration_policy());
  return web;
}

// Only a compositor blends a window with what is behind it: without one the window's
// transparent parts show black, and whatever moved in them leaves trails. Such a window
// stays opaque, and its page is told so (it then paints all of it).
bool make_transparent(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  if (visual == nullptr || !gdk_screen_is_composited(screen)) return false;
  gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  return true;
}

}  // namespace

WebWindow* as_web_window(Window* window) { return dynamic_cast<WebWindow*>(window); }

WebWindow::WebWindow(GtkApp& app, WindowSettings settings) : app_(app), settings_(std::move(settings)) {}

Result<std::unique_ptr<WebWindow>> WebWindow::create(GtkApp& app, const WindowSettings& settings) {
  if (!valid_window_label(settings.label))
    return make_error("invalid window label \"" + settings.label + "\"");
  auto uri = local_page_uri(settings.page.empty() ? "index.html" : settings.page);
  if (!uri) return uri.error();
  std::unique_ptr<WebWindow> window(new WebWindow(app, settings));
  if (Status built = window->build(); !built) return built.error();
  trace("window.create " + settings.label);
  webkit_web_view_load_uri(window->view_, uri->c_str());
  if (!settings.visible) return window;
  if (settings.label == app.config().main_window.label) {
    gtk_widget_show(window->window_);
    trace("window.show " + settings.label);
    return window;
  }
  // Until a new view's page has painted once, the toolkit's first draw of it waits for
  // that paint, and the whole event loop with it: the main window's frames as well, for as
  // long as the page's process takes to start and load it (a quarter of a second for the
  // first pop-up). So another window shows once its page has loaded, or after
  // kShowAnywayMs whatever the page does.
  window->show_when_loaded_ = true;
  window->show_anyway_timer_ = g_timeout_add(kShowAnywayMs, on_show_anyway, window.get());
  return window;
}

Status WebWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return make_error("cannot create window \"" + settings_.label + "\"");
  g_object_ref_sink(window_);
  configure_window();
  build_web_view();
  connect_signals();
  renew_page_key();
  return {};
}

void WebWindow::configure_window() {
  GtkWindow* w = gtk_window();
  const WindowSettings& s = settings_;
  gtk_window_set_title(w, s.title.c_str());
  gtk_window_set_default_size(w, logical(s.width), logical(s.height));
  set_size_limits(w, s);
  // Fixed sizes are held by the size hints above.
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_deletable(w, s.closable);
  if (!s.decorations) make_frameless(w, s.shadow);
  gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, s.skip_taskbar);
  gtk_window_set_keep_above(w, s.always_on_top);
  gtk_window_set_keep_below(w, s.always_on_bottom && !s.always_on_top);
  gtk_window_set_focus_on_map(w, s.focus);
  if (s.x && s.y) {
    gtk_window_move(w, static_cast<int>(*s.x), static_cast<int>(*s.y));
  } else if (s.centered) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
  if (GdkPixbuf* icon = pixbuf_from_image(app_.config().default_window_icon)) {
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }
}

void WebWindow::build_web_view() {
  content_ = webkit_user_content_manager_new();
  attach_page_calls(content_, this);
  // The view may join another window's web process (see web_process.h): its own user
  // content manager keeps its page calls, scripts and key apart from that window's.
  // The settings are complete before the view exists: in a process that already runs,
  // a later change of the acceleration policy makes the web process crash, and every
  // page in it with it.
  WebKitSettings* web = new_view_settings();
  WebKitWebView* related = app_.process_sharing_view(settings_.label);
  // A related view takes its web context from the related one (naming both is an error).
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", web,
                                             "user-content-manager", content_, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "settings",
                                             web, "user-content-manager", content_, nullptr));
  g_object_unref(web);
  g_object_ref_sink(view_);  // ours until this object goes, whatever the toolkit does
  if (related != nullptr) trace("window.shares-process " + settings_.label);
  set_content_minimum(view_, settings_);
  if (settings_.transparent) {
    see_through_ = make_transparent(window_, view_);
    if (!see_through_) trace("window.opaque " + settings_.label);
  }
  attach_navigation_policy(view_, this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

void WebWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

WebWindow::~WebWindow() {
  cancel_pending_show();
  if (content_ != nullptr) {
    detach_page_calls(content_, this);
    g_object_unref(content_);
  }
  if (window_ != nullptr) {
    if (!destroyed_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
      gtk_widget_destroy(window_);
    }
    g_object_unref(window_);
  }
  if (view_ != nullptr) g_object_unref(view_);
}

// ---- page scripts ---------------------------------------------------------------

bool WebWindow::key_matches(std::string_view key) const { return !key.empty() && keys_equal(key, page_key_); }

void WebWindow::renew_page_key() {
  page_key_ = new_page_key();
  install_page_scripts();
}

void WebWindow::install_page_scripts() {
  webkit_user_content_manager_remove_all_scripts(content_);
  if (!app_.config().global_page_api) return;
  auto add = [this](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  add(global_page_script(settings_.label, page_key_, devtools_enabled(), see_through_));
  for (const std::string& source : app_.service_page_scripts(settings_.label)) add(source);
  if (!automation_script().empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(automation_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

// ---- events ---------------------------------------------------------------------

void WebWindow::on_event(WindowEventHandler handler) {
  if (handler) handlers_.push_back(std::move(handler));
}

void WebWindow::dispatch(WindowEventKind kind, WindowEvent* event) {
  WindowEvent local{kind};
  WindowEvent& e = event ? *event : local;
  // Handlers may add handlers while they run; those run from the next event on.
  const std::size_t count = handlers_.size();
  for (std::size_t i = 0; i < count && i < handlers_.size(); ++i) {
    WindowEventHandler handler = handlers_[i];
    handler(e);
  }
}

void WebWindow::emit_platform_event(const char* name) { app_.emit(name, Json{{"label", settings_.label}}); }

gboolean WebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->close();
  return TRUE;  // close() has destroyed the window unless a handler kept it
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->on_gtk_destroy(); }

void WebWindow::on_gtk_destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  cancel_pending_show();
  trace("window.destroy " + settings_.label);
  dispatch(WindowEventKind::Destroyed);
  emit_platform_event("window:destroyed");
  app_.forget_window(settings_.label);  // may delete this window later, never now
}

gboolean WebWindow::on_configure_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->on_configure();
  return FALSE;
}

void WebWindow::on_configure() {
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  gtk_window_get_position(gtk_window(), &x, &y);
  // The first configuration is where the window starts, not a change.
  const bool resized = have_position_ && (width != last_width_ || height != last_height_);
  const bool moved = have_position_ && (x != last_x_ || y != last_y_);
  last_width_ = width, last_height_ = height, last_x_ = x, last_y_ = y;
  have_position_ = true;
  if (resized) {
    dispatch(WindowEventKind::Resized);
    emit_platform_event("window:resized");
  }
  if (moved) {
    dispatch(WindowEventKind::Moved);
    emit_platform_event("window:moved");
  }
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->dispatch(WindowEventKind::Focused);
  window->emit_platform_event("window:focus");
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->dispatch(WindowEventKind::Blurred);
  window->emit_platform_event("window:blur");
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<WebWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<WebWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  trace("page.load " + window->label() + " " + (uri ? uri : ""));
  if (window->show_when_loaded_) window->show();
}

gboolean WebWindow::on_show_anyway(gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->show_anyway_timer_ = 0;
  if (window->show_when_loaded_) window->show();
  return G_SOURCE_REMOVE;
}

void WebWindow::cancel_pending_show() {
  show_when_loaded_ = false;
  if (show_anyway_timer_ != 0) g_source_remove(show_anyway_timer_);
  show_anyway_timer_ = 0;
}

// Every page in that process has ended with it (the main page and its pop-ups share one).
void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                          : "ended";
  trace("page.process-ended " + static_cast<WebWindow*>(self)->label() + " " + why);
}

// The page called window.close(): the same close request as the window manager's.
void WebWindow::on_view_close(WebKitWebView*, gpointer self) { static_cast<WebWindow*>(self)->close(); }

// ---- actions --------------------------------------------------------------------

Status WebWindow::close() {
  if (destroyed_) return {};
  WindowEvent event{WindowEventKind::CloseRequested};
  dispatch(WindowEventKind::CloseRequested, &event);
  if (destroyed_) return {};  // a handler destroyed it
  emit_platform_event("window:close-requested");
  if (!event.close_prevented) return destroy();
  return {};
}

Status WebWindow::destroy() {
  if (destroyed_) return {};
  gtk_widget_destroy(window_);  // "destroy" runs on_gtk_destroy
  return {};
}

Status WebWindow::show() {
  if (destroyed_) return make_error("window \"" + label() + "\" is gone");
  cancel_pending_show();
  gtk_widget_show(window_);
  trace("window.show " + label());
  return {};
}

Status WebWindow::hide() {
  if (destroyed_) return make_error("window \"" + label() + "\" is gone");
  cancel_pending_show();
  gtk_widget_hide(window_);
  trace("window.hide " + label());
  return {};
}

Status WebWindow::set_focus() {
  if (destroyed_) return make_error("window \"" + label() + "\" is gone");
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  trace("window.focus " + label());
  return {};
}

Status WebWindow::minimize() {
  gtk_window_iconify(gtk_window());
  return {};
}

Status WebWindow::unminimize() {
  gtk_window_deiconify(gtk_window());
  trace("window.unminimize " + label());
  return {};
}

Status WebWindow::maximize() {
  gtk_window_maximize(gtk_window());
  return {};
}

Status WebWindow::unmaximize() {
  gtk_window_unmaximize(gtk_window());
  return {};
}

bool WebWindow::is_visible() const { return !destroyed_ && gtk_widget_get_visible(window_); }
bool WebWindow::is_focused() const { return !destroyed_ && gtk_window_is_active(gtk_window()); }
bool WebWindow::is_maximized() const { return !destroyed_ && gtk_window_is_maximized(gtk_window()); }
bool WebWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }

Status WebWindow::set_position(Position p) {
  gtk_window_move(gtk_window(), static_cast<int>(p.x), static_cast<int>(p.y));
  return {};
}

Status WebWindow::set_size(Size s) {
  if (!(s.width > 0 && s.height > 0)) return make_error("a window size must be positive");
  if (!settings_.resizable) pin_size(gtk_window(), logical(s.width), logical(s.height));
  gtk_window_resize(gtk_window(), logical(s.width), logical(s.height));
  return {};
}

double WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

Size WebWindow::inner_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  const double scale = scale_factor();
  return {width * scale, height * scale};
}

Size WebWindow::outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double scale = scale_factor();
  return {frame.width * scale, frame.height * scale};
}

Position WebWindow::inner_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  int x = 0, y = 0;
  if (gdk != nullptr)
    gdk_window_get_origin(gdk, &x, &y);
  else
    gtk_window_get_position(gtk_window(), &x, &y);
  const double scale = scale_factor();
  return {x * scale, y * scale};
}

Position WebWindow::outer_position() const {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x, y = frame.y;
  } else {
    gtk_window_get_position(gtk_window(), &x, &y);
  }
  const double scale = scale_factor();
  return {x * scale, y * scale};
}

std::string WebWindow::title() const {
  const char* t = gtk_window_get_title(gtk_window());
  return t ? t : "";
}

// Moves the window with the pointer from where it is now (the page's press that
// asked for it has already happened, so there is no toolkit event to start from).
Status WebWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return make_error("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status WebWindow::eval(const std::string& script) {
  if (destroyed_) return make_error("window \"" + label() + "\" is gone");
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

std::string WebWindow::url() const {
  const char* uri = destroyed_ ? nullptr : webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

}  // namespace platform::gtk
