/*
 * Puts an icon in the desktop's tray over D-Bus. The item exports its object and menu on a
 * connection of its own, takes a bus name, and registers that name with the watcher whenever one
 * appears. The watcher's coming and going, the registration's answer, the grace timer and the host
 * query move a small state machine, which undecided() reads and on_change reports. Hosts fetch the
 * item's look as properties, so a setter stores the new value before it signals. Callbacks hold a
 * plain pointer to the item, so its destructor has to cancel or remove them.
 */
#include "status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "image.h"
#include "notification_bus.h"
#include "platform/trace.h"

namespace platform::gtk {

namespace {

// Registration sends only a bus name, so hosts look for the object at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Bounds the blocking name request and the host query. The registration call does not use it and
// waits without limit.
constexpr int kCallTimeoutMs = 5000;

// GDBus checks incoming calls against this description before they reach the handlers. A property
// added here also needs a branch in property(), or reading it fails; a method needs one in
// on_method, or it is answered and does nothing, as Scroll is.
const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Parsed once and kept for the life of the process, because the exported object goes on using the
// description.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// The element type is given explicitly because an array without children has nothing to infer it
// from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Reorders the pixels from RGBA or RGB to the protocol's ARGB, alpha byte first. An opaque red
// pixel 255, 0, 0 becomes the bytes 255, 255, 0, 0. The result is a floating reference.
GVariant* pixmap_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The cast comes first so that the whole product is computed in size_t; a 128 by 128 image needs
  // 65536 bytes.
  std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    // Rows may be padded: three RGB pixels take 9 bytes but can have a stride of 12. Each row
    // therefore starts from the stride, not from where the last one ended.
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, row += channels) {
      argb[at++] = alpha ? row[3] : 0xFF;
      argb[at++] = row[0];
      argb[at++] = row[1];
      argb[at++] = row[2];
    }
  }
  // Copies the bytes, so the vector may go at the end of the function.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// Name of this item on the bus, unique in the process.
std::string item_bus_name() {
  // Process 4242 gets names ending in "-4242-1", then "-4242-2", so several items can live side by
  // side.
  static std::atomic<int> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// After a cancellation the item may already be destroyed, so call handlers test this before they
// touch it.
bool cancelled(const GError* err) { return err != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Returns a floating array that the caller must sink or pass on.
GVariant* tray_pixmaps(const Image& image) {
  GdkPixbuf* source = pixbuf_view_of_image(image);  // read here only: no copy
  if (source == nullptr) return empty_pixmaps();
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  const int largest = std::max(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source));
  // Reduced by area averaging (bilinear reduction integrates over each target pixel),
  // from the large logo once to 128 pixels and from there to the smaller sizes: scaling
  // every size from the 1024-pixel logo with the hyper filter held the event loop for
  // about 60 ms at start and at every change of the badge's image.
  constexpr int kSizes[] = {128, 64, 48, 32, 24, 22, 16};
  GdkPixbuf* reduced = nullptr;  // the largest size made so far, the source of the next
  GdkPixbuf* made[std::size(kSizes)] = {};
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const int size = kSizes[i];
    // Nothing is enlarged. For a 100-pixel square, 128 is skipped, 64 is made from the source, and
    // 48 down to 16 are made from the 64.
    if (size > largest) continue;
    GdkPixbuf* from = reduced != nullptr ? reduced : source;
    made[i] = gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_BILINEAR);
    if (made[i] != nullptr && reduced == nullptr) reduced = made[i];
  }
  bool any = false;
  // Counts from the last index to 0 with an unsigned i; the test runs before the decrement, so the
  // loop ends without wrapping into the body.
  for (std::size_t i = std::size(kSizes); i-- > 0;) {  // smallest first, as before
    if (made[i] == nullptr) continue;
    g_variant_builder_add_value(&out, pixmap_of(made[i]));
    g_object_unref(made[i]);
    any = true;
  }
  // A source below 16 pixels has no reduced sizes and is sent as it is, so hosts still get an
  // icon.
  if (!any) g_variant_builder_add_value(&out, pixmap_of(source));
  g_object_unref(source);
  return g_variant_builder_end(&out);
}

// menu_ is built from callbacks_, so callbacks_ must stay declared before it in the class; members
// are initialised in declaration order, not in the order written here. Sinking the floating
// pixmaps makes the item their owner.
StatusNotifierItem::StatusNotifierItem(const TraySettings& settings, const Image& icon,
                                       StatusNotifierCallbacks callbacks)
    : id_(settings.id),
      title_(settings.tooltip),
      tooltip_(settings.tooltip),
      pixmaps_(g_variant_ref_sink(tray_pixmaps(icon))),
      callbacks_(std::move(callbacks)),
      menu_(settings.menu, callbacks_.on_menu),
      cancel_(g_cancellable_new()) {}

// Blocks while it connects and takes the name. If start fails, destroying the item undoes the
// steps that were already done.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const TraySettings& settings,
                                                                      const Image& icon,
                                                                      StatusNotifierCallbacks callbacks) {
  auto address = dbus::session_bus_address();
  if (!address) return make_error("no session bus");
  GError* err = nullptr;
  // The message bus flag makes GDBus introduce itself to the bus daemon, which is needed before
  // names can be requested or watched.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &err);
  if (bus == nullptr) {
    std::string message = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error("cannot connect to the session bus: " + message);
  }
  // Losing the session bus must not end the whole program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(settings, icon, std::move(callbacks)));
  Status started = item->start(bus);
  // The item took its own reference in start, so the connection now lives as long as the item.
  g_object_unref(bus);
  if (!started) return started.error();
  return item;
}

// Exports the object and the menu before it takes the name and watches for the watcher, so a host
// that learns of the item can read it at once. An early return leaves the later ids at 0, which
// the destructor skips.
Status StatusNotifierItem::start(GDBusConnection* bus) {
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  GError* err = nullptr;
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this, nullptr, &err);
  if (registration_ == 0) {
    std::string message = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error("cannot export the tray item: " + message);
  }
  if (Status exported = menu_.export_on(bus_, kMenuPath); !exported) return exported;

  // A well-known name of our own, as hosts expect; DO_NOT_QUEUE (4).
  bus_name_ = item_bus_name();
  // Waits for the bus on the calling thread, for at most five seconds.
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (reply == nullptr) {
    std::string message = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error("cannot take the tray item's bus name: " + message);
  }
  g_variant_unref(reply);

  for (int i = 0; i < 2; ++i) {
    const char* name = i == 0 ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered";
    // The signals' content is ignored. Either one only prompts a fresh query, since one host
    // leaving does not mean that none is left.
    host_signals_[i] = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, name, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer self) {
          static_cast<StatusNotifierItem*>(self)->read_host_state();
        },
        this, nullptr);
  }
  // GDBus also reports the state at the start: one of the two handlers runs even if no watcher
  // ever appears, and this is what first sets watcher_known_.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->watcher_appeared();
      },
      [](GDBusConnection*, const char*, gpointer self) { static_cast<StatusNotifierItem*>(self)->watcher_vanished(); },
      this, nullptr);
  trace("sni.item " + id_ + " " + bus_name_);
  return {};
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelled calls still complete later from the main loop. Their handlers see the cancellation
  // and return without using the item, which is gone by then.
  g_cancellable_cancel(cancel_);
  end_attempt();
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (bus_ != nullptr) {
    for (guint id : host_signals_)
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus_, id);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  }
  g_object_unref(cancel_);
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
  // The menu's export goes with menu_; the connection (and our bus name with it) last.
  if (bus_ != nullptr) g_object_unref(bus_);
}

// True until the first word on the watcher, while a registration is within its grace period, and
// after success until the host query is answered. Late, Refused and None count as decided, so a
// caller is not kept waiting by a silent watcher.
bool StatusNotifierItem::undecided() const {
  if (!watcher_known_) return true;
  if (registration_state_ == Registration::Pending) return true;
  return registration_state_ == Registration::Done && !host_known_;
}

void StatusNotifierItem::changed() {
  if (callbacks_.on_change) callbacks_.on_change();
}

// Forgets the registration under way: its answer, if one still comes, is dropped.
void StatusNotifierItem::end_attempt() {
  if (grace_timer_ != 0) g_source_remove(grace_timer_);
  grace_timer_ = 0;
  if (attempt_ != nullptr) {
    // The old call's handler will find the cancellation and leave the state of a newer attempt
    // alone.
    g_cancellable_cancel(attempt_);
    g_object_unref(attempt_);
    attempt_ = nullptr;
  }
}

// A watcher appeared, or the watcher's name changed owner (the old one vanished first):
// registers with it. The call waits for the answer however late it comes; past the grace
// period the item counts as not hosted until it does.
void StatusNotifierItem::watcher_appeared() {
  end_attempt();
  watcher_known_ = true;
  registration_state_ = Registration::Pending;
  host_known_ = false;
  host_present_ = false;
  // Separate from cancel_, so one attempt can be abandoned while the item's other calls go on.
  attempt_ = g_cancellable_new();
  trace("sni.registering " + id_);
  grace_timer_ = g_timeout_add(
      kRegistrationGraceMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<StatusNotifierItem*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first; otherwise
        // end_attempt or registered would remove an id that no longer exists.
        self->grace_timer_ = 0;
        if (self->registration_state_ == Registration::Pending) {
          // Late is not final: the call is still open, and its answer moves the state to Done or
          // Refused.
          self->registration_state_ = Registration::Late;
          trace("sni.late " + self->id_);
          self->changed();
        }
        return G_SOURCE_REMOVE;
      },
      this);
  // G_MAXINT turns off the call's timeout, so a slow watcher yields a late answer rather than an
  // error.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, attempt_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (cancelled(err)) return g_error_free(err);
        if (reply) g_variant_unref(reply);
        static_cast<StatusNotifierItem*>(self)->registered(err == nullptr, err ? err->message : "");
        g_clear_error(&err);
      },
      this);
  changed();
}

void StatusNotifierItem::watcher_vanished() {
  // Read before the state is reset. This also runs when no watcher was there to begin with, and
  // then nothing was unregistered.
  const bool was = registration_state_ == Registration::Done;
  end_attempt();
  watcher_known_ = true;
  registration_state_ = Registration::None;
  host_known_ = false;
  host_present_ = false;
  if (was) trace("sni.unregistered " + id_);
  trace("sni.no-watcher " + id_);
  changed();
}

// Reached from Pending or Late, but not for an abandoned attempt, whose handler returns earlier.
void StatusNotifierItem::registered(bool ok, const std::string& why) {
  if (grace_timer_ != 0) g_source_remove(grace_timer_);
  grace_timer_ = 0;
  registration_state_ = ok ? Registration::Done : Registration::Refused;
  trace(ok ? "sni.registered " + id_ : "sni.refused " + id_ + " " + why);
  // The query is asynchronous, so the item stays undecided after the change reported below, and
  // on_change runs again once the host is known.
  if (ok) read_host_state();
  changed();
}

// Whether the watcher knows a host that shows its items; a watcher that cannot
// say counts as having one.
void StatusNotifierItem::read_host_state() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (cancelled(err)) return g_error_free(err);
        auto* self = static_cast<StatusNotifierItem*>(data);
        // Stays true on an error, a timeout or a value that is not a boolean.
        bool present = true;
        if (reply != nullptr) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        g_clear_error(&err);
        self->host_known_ = true;
        self->host_present_ = present;
        trace(std::string(present ? "sni.host " : "sni.no-host ") + self->id_);
        self->changed();
      },
      this);
}

// Having no destination, the signal goes to every listener. A failure to send is ignored.
void StatusNotifierItem::signal(const char* name, GVariant* args) {
  if (bus_ == nullptr) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, args, nullptr);
}

void StatusNotifierItem::set_icon(const Image& image) {
  // The new pixmaps are built before the old ones are released, so pixmaps_ stays valid for
  // property reads throughout.
  GVariant* next = g_variant_ref_sink(tray_pixmaps(image));
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
  pixmaps_ = next;
  signal("NewIcon", nullptr);
}

// Leaves title_ alone, so "Title" keeps the tooltip text the item was created with.
void StatusNotifierItem::set_tooltip(const std::string& text) {
  tooltip_ = text;
  signal("NewToolTip", nullptr);
}

// The item stays exported and registered; "Passive" tells hosts that it need not be shown.
void StatusNotifierItem::set_visible(bool visible) {
  active_ = visible;
  signal("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

// GDBus takes over the returned reference. New values are floating and can be handed over as they
// are; null means that the name is unknown.
GVariant* StatusNotifierItem::property(const char* name) const {
  auto is = [name](const char* want) { return std::strcmp(name, want) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(id_.c_str());
  if (is("Title")) return g_variant_new_string(title_.c_str());
  if (is("Status")) return g_variant_new_string(active_ ? "Active" : "Passive");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconName") || is("OverlayIconName") || is("AttentionIconName") || is("AttentionMovieName"))
    return g_variant_new_string("");
  // The stored pixmaps are not floating, so the extra reference is what GDBus releases after the
  // read. Without it, each read would use up the item's own.
  if (is("IconPixmap")) return g_variant_ref(pixmaps_);
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return empty_pixmaps();
  // The four fields are icon name, icon pixmaps, title and description; the text goes in as the
  // title.
  if (is("ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
  // False asks hosts to send a primary click as Activate instead of opening the menu.
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu")) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError** error, gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->property(name);
  // GDBus requires an error to be set whenever null is returned.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// Activate becomes a left click and SecondaryActivate a middle one, while ContextMenu has its own
// callback. The coordinates are not passed on.
void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Answered first: a handler may end the program, and this item with it.
  const auto click = [self](MouseButton button) {
    if (self->callbacks_.on_click) self->callbacks_.on_click(TrayEvent{TrayEventKind::Click, button, ButtonState::Up});
  };
  if (std::strcmp(method, "Activate") == 0) {
    trace("sni.activate " + self->id_);
    click(MouseButton::Left);
  } else if (std::strcmp(method, "SecondaryActivate") == 0) {
    click(MouseButton::Middle);
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    if (self->callbacks_.on_context_menu) self->callbacks_.on_context_menu();
  }
}

}  // namespace platform::gtk
