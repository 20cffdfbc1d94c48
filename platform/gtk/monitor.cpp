/*
 * Describes monitors and the pointer as JSON for pages. GDK reports places and sizes in
 * application pixels, so each value is multiplied by the scale factor of the monitor concerned
 * before it goes out. The functions ask GDK afresh on each call and cache nothing, so a monitor
 * that is plugged in or rescaled shows up in the next result.
 */
#include "monitor.h"

namespace platform::gtk {

namespace {

// With scale 2, a rectangle of 1920 x 1080 at x = 1920 becomes 3840 x 2160 at x = 3840.
Json rect_json(const GdkRectangle& r, int scale) {
  return Json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
}

}  // namespace

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // The model may be null; `name` is then JSON null, so the key is still present.
  const char* model = gdk_monitor_get_model(monitor);
  Json out = rect_json(geometry, scale);
  out["name"] = model ? Json(model) : Json(nullptr);
  out["scaleFactor"] = scale;
  out["workArea"] = rect_json(work, scale);
  return out;
}

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor; the first one stands in, and null is left for a display
  // with none.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // A widget has no GdkWindow until it is realized, so there is nothing to locate yet.
  if (gdk == nullptr) return primary_monitor();
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gdk);
}

// Takes application pixels, not the physical ones that the JSON carries. For a point outside every
// monitor GDK picks a nearby one.
GdkMonitor* monitor_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
}

Json all_monitors_json() {
  Json list = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return list;
}

Json cursor_position_json() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = monitor_at(x, y);
  // The pointer is scaled by the monitor under it: (500, 300) at scale 2 gives (1000, 600).
  // Without a monitor the values stay as they are.
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Json{{"x", x * scale}, {"y", y * scale}};
}

}  // namespace platform::gtk
