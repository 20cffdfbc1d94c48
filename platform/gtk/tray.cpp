#include "tray.h"

#include <gtk/gtk.h>

#include <string>

#include "image.h"
#include "platform/trace.h"

// The status icon is deprecated in GTK 3 but is the one mechanism that gives a
// tooltip, a left-click signal and a right-click menu without further libraries.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {

namespace {

class StatusIconTray final : public Tray {
 public:
  explicit StatusIconTray(TraySettings settings) : settings_(std::move(settings)) {}

  ~StatusIconTray() override {
    if (icon_ != nullptr) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  Status init() {
    icon_ = gtk_status_icon_new();
    if (icon_ == nullptr) return make_error("cannot create the tray icon \"" + settings_.id + "\"");
    trace("tray.create " + settings_.id);
    if (!settings_.icon.rgba.empty() || settings_.icon.width != 0) {
      if (Status s = set_icon(settings_.icon); !s) return s;
    }
    if (!settings_.tooltip.empty()) set_tooltip(settings_.tooltip);
    build_menu();
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }

  const std::string& id() const override { return settings_.id; }

  Status set_icon(const Image& image) override {
    if (Status ok = check_image(image); !ok) return make_error("tray icon image: " + ok.error().message);
    GdkPixbuf* pixbuf = pixbuf_from_image(image);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
    trace("tray.icon " + settings_.id + " " + std::to_string(image.width) + "x" +
          std::to_string(image.height));
    return {};
  }

  Status set_tooltip(const std::string& text) override {
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    trace("tray.tooltip " + settings_.id + " " + text);
    return {};
  }

  Status set_visible(bool visible) override {
    gtk_status_icon_set_visible(icon_, visible);
    trace(std::string(visible ? "tray.show " : "tray.hide ") + settings_.id);
    return {};
  }

 private:
  void build_menu() {
    if (settings_.menu.entries.empty()) return;
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const MenuEntry& entry : settings_.menu.entries) {
      GtkWidget* item =
          entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      if (!entry.separator) {
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "nemla-menu-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

  void popup(guint button, guint32 time) {
    if (menu_ == nullptr) return;
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  void click(MouseButton button) {
    if (settings_.on_click) settings_.on_click(TrayEvent{TrayEventKind::Click, button, ButtonState::Up});
  }

  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    switch (event->button) {
      case 1:
        self->click(MouseButton::Left);
        if (self->settings_.menu_on_left_click) self->popup(event->button, event->time);
        break;
      case 2:
        self->click(MouseButton::Middle);
        break;
      case 3:
        self->click(MouseButton::Right);
        break;
      default:
        break;
    }
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer data) {
    static_cast<StatusIconTray*>(data)->popup(button, activate_time);
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nemla-menu-id"));
    if (id != nullptr && self->settings_.on_menu) self->settings_.on_menu(id);
  }

  TraySettings settings_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_status_icon_tray(TraySettings settings) {
  auto tray = std::make_unique<StatusIconTray>(std::move(settings));
  if (Status s = tray->init(); !s) return s.error();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
