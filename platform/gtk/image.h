// Platform images (RGBA, 8 bits a channel) as toolkit pixbufs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/config.h"
#include "platform/result.h"

namespace platform::gtk {

// Whether `image` is non-empty and its pixel buffer has exactly width*height*4 bytes.
Status check_image(const Image& image);

// A new pixbuf holding a copy of the pixels; nullptr for an empty or malformed image.
GdkPixbuf* pixbuf_from_image(const Image& image);

// A pixbuf that reads the image's own pixels, no copy: valid only while `image` lives
// unchanged (for work done at once, never to hand to the toolkit to keep).
GdkPixbuf* pixbuf_view_of_image(const Image& image);

}  // namespace platform::gtk
