/*
 * Shows one tray icon by either of two routes and moves between them as the desktop changes.
 * init() tries the D-Bus item first; its reports of change go to follow_item(), which decides
 * whether the XEmbed icon is wanted, and use_fallback() carries that out. Clicks and menu choices
 * from both routes end in the same callbacks of the settings. The tray keeps the current image,
 * tooltip and visibility itself, so an XEmbed icon made late still starts with the right state.
 */
#include "tray.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "image.h"
#include "platform/trace.h"
#include "status_notifier.h"

// The status icon is deprecated in GTK 3; it stays as the fall-back for desktops
// that still host XEmbed icons and run no StatusNotifierWatcher.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {

namespace {

// The tray menu as a toolkit menu: shown by the XEmbed icon on right click and for
// hosts that ask the item to show its own menu.
class ToolkitMenu {
 public:
  ToolkitMenu(const Menu& menu, std::function<void(const std::string&)> on_menu) : on_menu_(std::move(on_menu)) {
    // Without entries menu_ stays null, and both popup methods then do nothing.
    if (menu.entries.empty()) return;
    menu_ = gtk_menu_new();
    // A new widget has a floating reference; sinking it makes this object an owner, which the
    // destructor's unref pairs with.
    g_object_ref_sink(menu_);
    for (const MenuEntry& entry : menu.entries) {
      GtkWidget* item =
          entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      if (!entry.separator) {
        gtk_widget_set_sensitive(item, entry.enabled);
        // Each item carries its own copy of the id, freed with the item, so on_item does not need
        // `menu` to live on after construction.
        g_object_set_data_full(G_OBJECT(item), "nemla-menu-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }
  ~ToolkitMenu() {
    if (menu_ == nullptr) return;
    // Destroying the menu takes its items down with it, so no "activate" can reach this object
    // afterwards; the unref then gives up the reference taken in the constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  ToolkitMenu(const ToolkitMenu&) = delete;
  ToolkitMenu& operator=(const ToolkitMenu&) = delete;

  void popup_at_icon(GtkStatusIcon* icon, guint button, guint32 time) {
    if (menu_ != nullptr)
      gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }
  void popup_at_pointer() {
    // The request does not come from a mouse event here, so there is no button (0) and no event
    // time to pass on; without a position function GTK opens the menu at the pointer.
    if (menu_ != nullptr) gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0, GDK_CURRENT_TIME);
  }

 private:
  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<ToolkitMenu*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nemla-menu-id"));
    if (id != nullptr && self->on_menu_) self->on_menu_(id);
  }

  std::function<void(const std::string&)> on_menu_;
  GtkWidget* menu_ = nullptr;
};

// The XEmbed icon: left click, right-click menu, tooltip and image.
class XembedIcon {
 public:
  XembedIcon(const TraySettings& settings, ToolkitMenu& menu) : settings_(settings), menu_(menu) {
    icon_ = gtk_status_icon_new();
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
  }
  ~XembedIcon() {
    // Disconnects first: hiding the icon can change "embedded", and on_embedded must not run on an
    // object being destroyed.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  void set_icon(const Image& image) {
    // When no pixbuf can be made the icon keeps its former image. The status icon holds its own
    // reference, so the local one is dropped.
    if (GdkPixbuf* pixbuf = pixbuf_from_image(image)) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  void set_tooltip(const std::string& text) { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); }
  void set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }
  bool embedded() const { return gtk_status_icon_is_embedded(icon_); }

 private:
  void click(MouseButton button) {
    // Called on button release, so a click is reported as one event with the button up.
    if (settings_.on_click) settings_.on_click(TrayEvent{TrayEventKind::Click, button, ButtonState::Up});
  }

  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<XembedIcon*>(data);
    switch (event->button) {
      case 1:
        self->click(MouseButton::Left);
        if (self->settings_.menu_on_left_click) self->menu_.popup_at_icon(self->icon_, event->button, event->time);
        break;
      case 2:
        self->click(MouseButton::Middle);
        break;
      // Only the click is reported here. The right-click menu comes through "popup-menu"; opening
      // it here as well would pop it up twice.
      case 3:
        self->click(MouseButton::Right);
        break;
      default:
        break;
    }
    return FALSE;
  }

  static void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<XembedIcon*>(data);
    trace(std::string(self->embedded() ? "xembed.embedded " : "xembed.unembedded ") + self->settings_.id);
  }

  static void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer data) {
    auto* self = static_cast<XembedIcon*>(data);
    self->menu_.popup_at_icon(self->icon_, button, activate_time);
  }

  // Both references are borrowed from DesktopTray, which must outlive this icon.
  const TraySettings& settings_;
  ToolkitMenu& menu_;
  GtkStatusIcon* icon_ = nullptr;
};

// The tray given to callers. The item's callbacks capture `this`, so the object must stay at one
// address from init() on; make_desktop_tray puts it on the heap before calling init().
class DesktopTray final : public Tray {
 public:
  // The image is kept once, here: the settings' copy is given up.
  explicit DesktopTray(TraySettings settings)
      : settings_(std::move(settings)), image_(std::exchange(settings_.icon, Image{})), tooltip_(settings_.tooltip),
        menu_(settings_.menu, settings_.on_menu) {}

  Status init() {
    trace("tray.create " + settings_.id);
    // No pixels and width 0 means that no icon was given, which is allowed. A width of 16 without
    // pixels still goes through the check.
    if (!image_.rgba.empty() || image_.width != 0) {
      if (Status ok = check_image(image_); !ok) return make_error("tray icon image: " + ok.error().message);
      trace_icon(image_);
    }
    if (!tooltip_.empty()) trace("tray.tooltip " + settings_.id + " " + tooltip_);

    StatusNotifierCallbacks callbacks;
    callbacks.on_click = settings_.on_click;
    callbacks.on_menu = settings_.on_menu;
    callbacks.on_change = [this] { follow_item(); };
    callbacks.on_context_menu = [this] { menu_.popup_at_pointer(); };
    auto item = StatusNotifierItem::create(settings_, image_, std::move(callbacks));
    if (item) {
      item_ = std::move(*item);  // the watcher's answer decides about the fall-back
      // Changes reported while create() was running found item_ null and were passed over, so the
      // state is read once more now.
      follow_item();
    } else {
      trace("sni.unavailable " + settings_.id + " " + item.error().message);
      use_fallback(true);
    }
    // A missing session bus is not an error, since the XEmbed icon takes over; only a bad image
    // makes init() fail.
    return {};
  }

  const std::string& id() const override { return settings_.id; }

  Status set_icon(const Image& image) override {
    // Checked before anything is stored, so a refused image leaves the old one in place on both
    // routes.
    if (Status ok = check_image(image); !ok) return make_error("tray icon image: " + ok.error().message);
    image_ = image;
    if (item_) item_->set_icon(image);
    if (fallback_) fallback_->set_icon(image);
    trace_icon(image);
    return {};
  }

  Status set_tooltip(const std::string& text) override {
    tooltip_ = text;
    if (item_) item_->set_tooltip(text);
    if (fallback_) fallback_->set_tooltip(text);
    trace("tray.tooltip " + settings_.id + " " + text);
    return {};
  }

  Status set_visible(bool visible) override {
    visible_ = visible;
    if (item_) item_->set_visible(visible);
    // Showing the tray must not bring up a second icon beside a hosted item, so the fall-back also
    // has to be wanted.
    if (fallback_) fallback_->set_visible(visible && fallback_wanted_);
    trace(std::string(visible ? "tray.show " : "tray.hide ") + settings_.id);
    return {};
  }

  bool is_shown() const override {
    if (!visible_) return false;
    if (item_ && item_->hosted()) return true;
    // Being wanted is not enough: without an XEmbed host the icon exists but is on no screen.
    return fallback_ && fallback_wanted_ && fallback_->embedded();
  }

 private:
  // The XEmbed icon stands in whenever the item is not hosted: no watcher, a refused or
  // late registration, a watcher without a host. While that is not known yet (at start,
  // and for a short while after a watcher appears) the icon stays as it is.
  void follow_item() {
    if (!item_) return;  // still being made: init() decides
    if (item_->hosted()) return use_fallback(false);
    if (item_->undecided()) return;
    use_fallback(true);
  }

  void trace_icon(const Image& image) {
    trace("tray.icon " + settings_.id + " " + std::to_string(image.width) + "x" + std::to_string(image.height));
  }

  void use_fallback(bool wanted) {
    // Returns when nothing would change. A first use_fallback(true) makes the icon and a second
    // one stops here; use_fallback(false) before any icon exists stops here too.
    if (wanted == fallback_wanted_ && (fallback_ || !wanted)) return;
    fallback_wanted_ = wanted;
    // Made at first need and afterwards only hidden, not destroyed. Earlier set_icon and
    // set_tooltip calls reached only image_ and tooltip_, so the new icon is brought up to date
    // from those.
    if (wanted && !fallback_) {
      fallback_ = std::make_unique<XembedIcon>(settings_, menu_);
      if (!image_.rgba.empty()) fallback_->set_icon(image_);
      fallback_->set_tooltip(tooltip_);
    }
    // A new status icon starts out visible, so this call is also what hides it when the tray
    // itself is hidden.
    if (fallback_) fallback_->set_visible(wanted && visible_);
    trace(std::string(wanted ? "xembed.show " : "xembed.hide ") + settings_.id);
  }

  // The order of the members matters: they are destroyed from the last to the first, so item_ and
  // fallback_ go while the menu and settings they use still exist. image_ and tooltip_ are also
  // initialised from settings_, which must come before them.
  TraySettings settings_;
  Image image_;
  std::string tooltip_;
  bool visible_ = true;
  bool fallback_wanted_ = false;
  ToolkitMenu menu_;
  std::unique_ptr<XembedIcon> fallback_;
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_desktop_tray(TraySettings settings) {
  auto tray = std::make_unique<DesktopTray>(std::move(settings));
  if (Status s = tray->init(); !s) return s.error();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
