/*
 * Answers a tray host's D-Bus calls from a menu that stays fixed after construction. export_on
 * registers the object with `this` as callback data; GIO then hands method calls to on_method,
 * which checks ids with known before layout or item_properties index the entries. Those two return
 * floating variants, so the caller has to place them in a reply or sink and release them. Clicks
 * are run by clicked only after the reply has been sent, because the handler may end the menu.
 */
#include "dbus_menu.h"

#include <cstring>
#include <vector>

namespace platform::gtk {

namespace {

// GIO checks incoming calls against this description before on_method runs, so the format strings
// there can rely on the argument types. A signature changed here has to change in on_method too.
const char* kMenuXml = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)XML";

// The entries do not change after construction, so one constant revision serves each layout reply
// and no LayoutUpdated signal is sent.
constexpr guint32 kLayoutRevision = 1;

// Whether `name` is asked for: an empty list asks for every property.
bool wanted(GVariant* names, const char* name) {
  // A null list also means every property; GetProperty passes null to build the full set.
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* each = nullptr;
  g_variant_iter_init(&iter, names);
  // "&s" borrows the string from `names`, so there is nothing to free here.
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (std::strcmp(each, name) == 0) return true;
  }
  return false;
}

GDBusInterfaceInfo* interface_info() {
  // Parsed once, on the first export, and kept for the life of the process, since registrations
  // refer to the interface description.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  return node->interfaces[0];
}

}  // namespace

DbusMenu::DbusMenu(Menu menu, ClickHandler on_click) : menu_(std::move(menu)), on_click_(std::move(on_click)) {}

DbusMenu::~DbusMenu() {
  // The registration carries a raw `this`, so it has to go before the object does, and while the
  // connection reference is still held.
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

Status DbusMenu::export_on(GDBusConnection* bus, const char* path) {
  // The null entry is the property setter: the properties in the XML are read-only.
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  GError* err = nullptr;
  // GIO returns 0 on failure. The null before `&err` is the free function: the registration does
  // not own this object.
  registration_ = g_dbus_connection_register_object(bus, path, interface_info(), &vtable, this, nullptr, &err);
  if (registration_ == 0) {
    std::string message = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error("cannot export the tray menu: " + message);
  }
  // The reference is taken only after success, so a failed export leaves the destructor nothing to
  // undo.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  return {};
}

// Ids start at 1 because 0 is the root, hence `<=`: with three entries 0 to 3 are known, -1 and 4
// are not.
bool DbusMenu::known(int id) const { return id >= 0 && id <= static_cast<int>(menu_.entries.size()); }

// Needs an id that passed known, as it indexes without a check of its own. The result holds just
// the requested properties that apply to the item.
GVariant* DbusMenu::item_properties(int id, GVariant* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }
  // Item 1 is entries[0], so the id is shifted down by one.
  const MenuEntry& entry = menu_.entries[static_cast<std::size_t>(id - 1)];
  // A separator has no label or enabled state, so a request for "label" on it adds nothing.
  if (entry.separator) {
    if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted(names, "label"))
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
    if (wanted(names, "enabled"))
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
  }
  if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

// One item with its children down to `depth` levels (-1: all); entries have none.
GVariant* DbusMenu::layout(int id, int depth, GVariant* names) const {
  // With two entries, layout(0, 1) adds items 1 and 2, each built with depth 0; layout(0, 0) gives
  // the root alone. A depth of -1 drops to -2 for the children, which is harmless because only the
  // root descends.
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (int child = 1; child <= static_cast<int>(menu_.entries.size()); ++child)
      g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
  }
  // "@a{sv}" takes over the finished dictionary, while "av" takes and ends the children builder,
  // so neither needs releasing.
  return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

void DbusMenu::clicked(int id) {
  // The root cannot be clicked, and the range check has to come before the index below.
  if (id <= 0 || !known(id)) return;
  const MenuEntry& entry = menu_.entries[static_cast<std::size_t>(id - 1)];
  if (entry.separator || !entry.enabled || !on_click_) return;
  const std::string menu_id = entry.id;  // the handler may end the menu
  on_click_(menu_id);
}

void DbusMenu::on_method(GDBusConnection* connection, const char*, const char*, const char*, const char* method,
                         GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<DbusMenu*>(data);
  auto unknown_item = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  };
  if (std::strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // "@as" yields a new reference, released at the end of this branch after layout has read it.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (self->known(parent)) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, self->layout(parent, depth, names)));
    } else {
      unknown_item(parent);
    }
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetGroupProperties") == 0) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    gint32 id = 0;
    g_variant_iter_init(&iter, ids);
    while (g_variant_iter_next(&iter, "i", &id)) {
      // Unknown ids are left out rather than failing the call: with three entries, ids 0 and 9
      // produce one result, for 0.
      if (self->known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id, names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetProperty") == 0) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Builds the whole set and looks the name up in it, so a property the item lacks, such as
    // "label" on a separator, ends in the same error as an unknown id.
    GVariant* props = self->known(id) ? self->item_properties(id, nullptr) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    if (value != nullptr) {
      // "v" takes a reference of its own, so the one from the lookup is still dropped below.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on item %d", name, id);
    }
    // This dictionary never went into a reply and is still floating; sinking it first gives a real
    // reference to drop.
    if (props) g_variant_unref(g_variant_ref_sink(props));
  } else if (std::strcmp(method, "Event") == 0) {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Compared before replying, because `event` points into the parameters, which may go away with
    // the answered invocation.
    const bool click = std::strcmp(event, "clicked") == 0;
    if (!self->known(id)) return unknown_item(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click may end the program (the quit item): the host gets its answer first.
    if (click) {
      // Returning a value only queues the reply; the flush blocks until it has been written out.
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      self->clicked(id);
    }
  } else if (std::strcmp(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are gathered first so that one reply covers the group before a handler runs. With
    // three entries, clicks on 2 and 9 give the error list [9] and the click list [2].
    std::vector<int> clicks;
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!self->known(id))
        g_variant_builder_add(&errors, "i", id);
      else if (std::strcmp(event, "clicked") == 0)
        clicks.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    if (!clicks.empty()) g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    for (int click : clicks) self->clicked(click);
  } else if (std::strcmp(method, "AboutToShow") == 0) {
    // A fixed menu has nothing to refresh before it opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
    // A null builder for "ai" makes an empty array: no updates and no errors.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr),
                                                                    g_variant_new("ai", nullptr)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// The answers do not depend on the menu, so the callback data is ignored. For an unknown name GIO
// expects null with the error set.
GVariant* DbusMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError** error, gpointer) {
  if (std::strcmp(property, "Version") == 0) return g_variant_new_uint32(3);
  if (std::strcmp(property, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("normal");
  if (std::strcmp(property, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace platform::gtk
