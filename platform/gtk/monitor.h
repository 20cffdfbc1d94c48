// Monitors and the pointer as page-operation results (physical pixels).
#pragma once

#include <gtk/gtk.h>

#include "platform/app.h"

namespace platform::gtk {

// {name, position:{x,y}, size:{width,height}, scaleFactor, workArea:{position,size}}; null for none.
Json monitor_json(GdkMonitor* monitor);

GdkMonitor* primary_monitor();
// The monitor showing most of `window` (the primary one before it is shown).
GdkMonitor* monitor_of(GtkWidget* window);
GdkMonitor* monitor_at(int x, int y);
Json all_monitors_json();
// {x, y} of the pointer; null when there is none.
Json cursor_position_json();

}  // namespace platform::gtk
