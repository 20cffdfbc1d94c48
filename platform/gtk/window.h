// A top-level window with one web view showing a page of the local origin.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace platform::gtk {

class GtkApp;

class WebWindow final : public Window {
 public:
  // Creates the window and its web view and starts loading `settings.page`.
  static Result<std::unique_ptr<WebWindow>> create(GtkApp& app, const WindowSettings& settings);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const override { return settings_.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status close() override;
  Status destroy() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  Status set_position(Position p) override;
  Status set_size(Size s) override;
  Size inner_size() const override;
  Size outer_size() const override;
  Position inner_position() const override;
  Position outer_position() const override;
  double scale_factor() const override;
  std::string title() const override;
  Status start_dragging() override;
  Status eval(const std::string& script) override;
  void on_event(WindowEventHandler handler) override;
  std::string url() const override;

  // Backend
  GtkApp& app() const { return app_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  const WindowSettings& settings() const { return settings_; }
  bool is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
  bool destroyed() const { return destroyed_; }
  // Whether a page call carries the key of the page shown now.
  bool key_matches(std::string_view key) const;
  // A new page starts loading: a fresh key and the page scripts that carry it.
  void renew_page_key();

 private:
  WebWindow(GtkApp& app, WindowSettings settings);
  Status build();
  void configure_window();
  void build_web_view();
  void connect_signals();
  void install_page_scripts();
  void dispatch(WindowEventKind kind, WindowEvent* event = nullptr);
  void emit_platform_event(const char* name);
  void on_gtk_destroy();
  void on_configure();

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_show_anyway(gpointer self);
  void cancel_pending_show();

  GtkApp& app_;
  WindowSettings settings_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string page_key_;
  std::vector<WindowEventHandler> handlers_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  int last_width_ = -1, last_height_ = -1, last_x_ = 0, last_y_ = 0;
  bool have_position_ = false;
  bool destroyed_ = false;
  // Asked to be transparent and shown on a composited screen: the page's unpainted
  // parts show what is behind the window.
  bool see_through_ = false;
  // A window other than the main one is shown once its page has loaded (see create()).
  bool show_when_loaded_ = false;
  guint show_anyway_timer_ = 0;
};

// The backend window behind a platform window; nullptr for any other kind.
WebWindow* as_web_window(Window* window);

}  // namespace platform::gtk
