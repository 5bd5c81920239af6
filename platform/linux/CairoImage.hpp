#pragma once
#include <cairo.h>

#include "platform/desktop/Image.hpp"

namespace platform::CairoImage {

// The pixels of a cairo image surface (ARGB32 or RGB24) as an Image of that scale.
Image fromSurface(cairo_surface_t* surface, double scale);

}  // namespace platform::CairoImage
